#pragma once

#include "releasefolder/CommandLineOptions.h"

#include <string>
#include <vector>

namespace Korvane::Releases
{
// resources-server's settings, from its command line.
struct ServerOptions
{
    std::string releases;
    std::string address = "127.0.0.1";
    unsigned short port = 0;
    std::string publicUrl;   // empty: the server's own address
    std::string certificate; // with key: HTTPS
    std::string key;
    std::string authFile;
    std::string statusAuthFile; // empty: no status page
    std::string accessLog; // empty: standard output
    std::vector<std::string> trustedProxies; // --trusted-proxy, comma-separated
    int reportsPerAddress = 4;               // counted reports one address may weigh per release
    int threads = 2;              // running the I/O context
    int queue = 511;              // the listen backlog
    int timeoutSeconds = 30;      // each block of an answer
    int headDeadlineSeconds = 10; // the whole request head
    int idleSeconds = 15;         // a kept-alive connection between requests
    int rateLimit = 0;            // bytes a second of each installer or patch; 0: none

    static const char* Usage();
    static CommandLineOptions Grammar();
    // Throws std::invalid_argument with a message for the user.
    static ServerOptions From(const CommandLineOptions& options);
};
} // namespace Korvane::Releases
