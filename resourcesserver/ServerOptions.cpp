#include "resourcesserver/ServerOptions.h"

#include "korvane/DefaultServer.h"
#include "releasechange/ReportIntake.h"
#include "resourcesserver/ReportSource.h"

#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
int Number(const CommandLineOptions& options, const std::string& name, int fallback, int lowest, int highest)
{
    if (!options.Has(name))
        return fallback;
    const std::string text = options.Value(name);
    std::size_t used = 0;
    int value = 0;
    try
    {
        value = std::stoi(text, &used);
    }
    catch (const std::exception&)
    {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < lowest || value > highest)
        throw std::invalid_argument("--" + name + " must be a number from " + std::to_string(lowest) + " to " +
                                    std::to_string(highest));
    return value;
}
} // namespace

const char* ServerOptions::Usage()
{
    return "Usage: resources-server --releases DIR [--listen ADDRESS] [--port PORT]\n"
           "    [--public-url URL] [--tls-cert FILE --tls-key FILE] [--auth-file FILE]\n"
           "    [--status-auth-file FILE]\n"
           "    [--access-log FILE] [--threads N] [--queue N] [--timeout SECONDS]\n"
           "    [--head-deadline SECONDS] [--idle-timeout SECONDS] [--rate-limit BYTES]\n"
           "    [--trusted-proxy ADDRESS[,ADDRESS...]] [--reports-per-address K]\n"
           "Listens on 127.0.0.1 and the updater's default port unless told otherwise;\n"
           "port 0 picks a free port. The first line on standard output names the address.\n"
           "--auth-file holds user:password; every request then needs Basic authentication.\n"
           "--status-auth-file holds user:password for the maker's page /status (and\n"
           "/status.json); without it there is no such page.\n"
           "--threads: threads serving connections; --queue: connections waiting to be accepted;\n"
           "--timeout: the most each part of an answer may take to go out; --head-deadline:\n"
           "the most a request head may take to arrive; --idle-timeout: how long a kept-alive\n"
           "connection may wait for its next request; --rate-limit: the most bytes a second\n"
           "each installer or patch goes out at (a slow link, for demos and tests).\n"
           "An install report is weighed by the connection's address: at most K (default 4)\n"
           "counted reports per address (an IPv6 one by its /64) and release. Behind a proxy\n"
           "or load balancer, --trusted-proxy names it: from it, the last address in its\n"
           "X-Forwarded-For counts instead.\n";
}

CommandLineOptions ServerOptions::Grammar()
{
    return CommandLineOptions({"releases", "listen", "port", "public-url", "tls-cert", "tls-key", "auth-file", "status-auth-file",
                               "access-log", "threads", "queue", "timeout", "head-deadline", "idle-timeout", "rate-limit",
                               "trusted-proxy", "reports-per-address"},
                              {"help"});
}

ServerOptions ServerOptions::From(const CommandLineOptions& options)
{
    ServerOptions settings;
    settings.releases = options.Value("releases");
    if (settings.releases.empty())
        throw std::invalid_argument("--releases DIR is required");
    settings.address = options.Value("listen", settings.address);
    settings.port = static_cast<unsigned short>(Number(options, "port", kDefaultResourcesPort, 0, 65535));
    settings.publicUrl = options.Value("public-url");
    settings.certificate = options.Value("tls-cert");
    settings.key = options.Value("tls-key");
    if (settings.certificate.empty() != settings.key.empty())
        throw std::invalid_argument("--tls-cert and --tls-key go together");
    settings.authFile = options.Value("auth-file");
    settings.statusAuthFile = options.Value("status-auth-file");
    settings.accessLog = options.Value("access-log");
    if (options.Has("trusted-proxy"))
    {
        const std::string list = options.Value("trusted-proxy");
        for (std::size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1)
        {
            comma = list.find(',', start);
            settings.trustedProxies.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
        }
        // Refuses what is no address before the server starts.
        const ReportSource validated(settings.trustedProxies);
    }
    if (options.Has("reports-per-address"))
        settings.reportsPerAddress = ReportIntake::ParsePerSender(options.Value("reports-per-address"));
    settings.threads = Number(options, "threads", settings.threads, 1, 256);
    settings.queue = Number(options, "queue", settings.queue, 1, 65535);
    settings.timeoutSeconds = Number(options, "timeout", settings.timeoutSeconds, 1, 3600);
    settings.headDeadlineSeconds = Number(options, "head-deadline", settings.headDeadlineSeconds, 1, 3600);
    settings.idleSeconds = Number(options, "idle-timeout", settings.idleSeconds, 1, 3600);
    settings.rateLimit = Number(options, "rate-limit", settings.rateLimit, 0, 1 << 30);
    return settings;
}
} // namespace Korvane::Releases
