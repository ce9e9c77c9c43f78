/*
 * Finds the proxy for a request in the environment. LookUpSystemProxy picks the variable by
 * scheme, lets no_proxy overrule it, and leaves the splitting of the address to ParseProxyAddress.
 * The environment is read anew on each lookup, with nothing cached.
 */
#include "common/platform/SystemProxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Korvane::Platform
{
namespace
{
// The lower-case variable first, as curl and wget read them.
std::string Variable(const std::string& lowerName)
{
    std::string upperName = lowerName;
    std::transform(upperName.begin(), upperName.end(), upperName.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // An empty variable counts as unset, so an empty lower-case one still lets the upper-case one
    // through.
    for (const std::string& name : {lowerName, upperName})
        if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0')
            return value;
    return {};
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// no_proxy: names separated by commas (or spaces); "*" is every host; a name
// matches itself and the names below it ("example.com" and ".example.com"
// both match "www.example.com"); "name:port" only that port.
bool Bypassed(const std::string& list, const std::string& host, uint16_t port)
{
    const std::string lowerHost = Lower(host);
    std::size_t from = 0;
    while (from < list.size())
    {
        std::size_t to = list.find_first_of(", \t", from);
        if (to == std::string::npos)
            to = list.size();
        std::string entry = Lower(list.substr(from, to - from));
        from = to + 1;
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        // A port follows the one colon of a name, or the bracket of an IPv6 address.
        const std::size_t colon = entry.rfind(':');
        const std::size_t bracket = entry.rfind(']');
        // A bare IPv6 address such as "::1" has several colons and no bracket, so it has no port;
        // in "[::1]:80" the last colon follows the bracket, so 80 is the port.
        const bool hasPort = colon != std::string::npos &&
                             (bracket != std::string::npos ? colon > bracket : entry.find(':') == colon);
        if (hasPort)
        {
            if (entry.substr(colon + 1) != std::to_string(port))
                continue;
            entry.erase(colon);
        }
        // Takes the brackets off, so that "[::1]" matches a host given as "::1".
        if (entry.size() > 1 && entry.front() == '[' && entry.back() == ']')
            entry = entry.substr(1, entry.size() - 2);
        while (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        // An entry such as "." or ":80" is empty by now; as a suffix it would match a host that
        // ends in a dot.
        if (entry.empty())
            continue;
        if (lowerHost == entry ||
            (lowerHost.size() > entry.size() && lowerHost.compare(lowerHost.size() - entry.size(), entry.size(), entry) == 0 &&
             lowerHost[lowerHost.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}
}

ProxyLookup LookUpSystemProxy(const std::string& scheme, const std::string& host, uint16_t port, SystemProxy& proxy,
                              std::string& problem)
{
    const std::string name = scheme == "https" ? "https_proxy" : "http_proxy";
    const std::string setting = Variable(name);
    // The bypass list comes first, so a malformed proxy setting does no harm to a host that needs
    // no proxy.
    if (setting.empty() || Bypassed(Variable("no_proxy"), host, port))
        return ProxyLookup::Direct;
    if (ParseProxyAddress(setting, proxy, problem))
        return ProxyLookup::Proxy;
    problem = name + " is not a proxy address: " + problem;
    return ProxyLookup::Unusable;
}
}
