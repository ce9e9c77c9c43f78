#pragma once

#include <cstdint>
#include <string>

namespace Korvane::Platform
{
// A web proxy the system names for a request.
struct SystemProxy
{
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
};

enum class ProxyLookup
{
    Direct,   // no proxy for this request: connect to the server itself
    Proxy,    // through proxy
    Unusable, // the system's setting names no proxy this program can use; problem says why
};

// The proxy for a request to scheme ("http" or "https") host and port, as
// the system's setting names it. POSIX: the variables https_proxy or
// http_proxy and no_proxy, in lower or upper case. Windows: the user's static
// proxy setting and its bypass list (automatic configuration is not read).
ProxyLookup LookUpSystemProxy(const std::string& scheme, const std::string& host, uint16_t port, SystemProxy& proxy,
                              std::string& problem);

// Reads a proxy address written as [http://][user[:password]@]host[:port][/]
// (port 1080 when none is given); false with the reason when it is none.
bool ParseProxyAddress(const std::string& text, SystemProxy& proxy, std::string& problem);
}
