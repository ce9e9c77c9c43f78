#pragma once

#include "tests/support/CapturedChildProcess.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Korvane::Test
{
// Debian's tinyproxy in the foreground on a free port of 127.0.0.1, its
// configuration and log in a folder the caller owns. CONNECT is allowed to
// the given ports only (none given: to every port). Stopped on destruction.
class TinyproxyServer
{
public:
    static bool Installed();

    TinyproxyServer(const boost::filesystem::path& folder, const std::vector<uint16_t>& connectPorts = {});
    ~TinyproxyServer();
    TinyproxyServer(const TinyproxyServer&) = delete;
    TinyproxyServer& operator=(const TinyproxyServer&) = delete;

    bool Running() const { return running; }
    uint16_t Port() const { return port; }
    // "http://127.0.0.1:PORT", as a proxy variable names it.
    std::string Url() const;
    // Its log: one line per request it handled, among others.
    std::string Log() const;
    std::string Diagnostics() const;

private:
    boost::filesystem::path folder;
    uint16_t port = 0;
    std::unique_ptr<CapturedChildProcess> process;
    bool running = false;
};
}
