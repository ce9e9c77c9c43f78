/*
 * Splits the text of a proxy setting into host, port, user and password. ParseProxyAddress works
 * from the outside in: it strips the scheme and trailing slashes, cuts off the credentials, then
 * separates host and port. Both platform lookups pass their setting through it and put their own
 * words before the problem it reports.
 */
#include "common/platform/SystemProxy.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace Korvane::Platform
{
namespace
{
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A "%" without two hex digits after it is kept as it stands. "p%40ss" becomes "p@ss": 4 * 16 + 0
// is 64, the code of "@".
std::string PercentDecoded(const std::string& text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0)
        {
            decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        }
        else
            decoded += text[i];
    }
    return decoded;
}

bool IsHostCharacter(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}
}

bool ParseProxyAddress(const std::string& text, SystemProxy& proxy, std::string& problem)
{
    std::string rest = text;
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos)
    {
        const std::string scheme = Lower(rest.substr(0, schemeEnd));
        if (scheme != "http")
        {
            problem = "only proxies spoken to in plain http are supported, not " + scheme;
            return false;
        }
        rest.erase(0, schemeEnd + 3);
    }
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    // A rejected scheme leaves the caller's proxy as it was; a failure after this point leaves it
    // partly filled.
    proxy = SystemProxy();
    // The last "@" ends the credentials and the first ":" in them ends the user, so "u:p@s:s@host"
    // gives user "u", password "p@s:s" and host "host".
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos)
    {
        const std::string userInfo = rest.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        proxy.user = PercentDecoded(userInfo.substr(0, colon));
        if (colon != std::string::npos)
            proxy.password = PercentDecoded(userInfo.substr(colon + 1));
        rest.erase(0, at + 1);
    }
    std::string portText;
    if (!rest.empty() && rest.front() == '[')
    {
        // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:3128" gives
        // host "::1" and port text "3128".
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
        {
            problem = "its host is not an address";
            return false;
        }
        proxy.host = rest.substr(1, close - 1);
        rest.erase(0, close + 1);
        if (!rest.empty() && rest.front() != ':')
        {
            problem = "its host is not an address";
            return false;
        }
        portText = rest.empty() ? "" : rest.substr(1);
    }
    else
    {
        const std::size_t colon = rest.find(':');
        proxy.host = rest.substr(0, colon);
        if (colon != std::string::npos)
            portText = rest.substr(colon + 1);
        if (proxy.host.empty() || !std::all_of(proxy.host.begin(), proxy.host.end(),
                                               [](char c) { return IsHostCharacter(static_cast<unsigned char>(c)); }))
        {
            problem = "its host is not an address";
            return false;
        }
    }
    if (proxy.host.empty())
    {
        problem = "it names no host";
        return false;
    }
    unsigned port = 1080;
    // After a bare "host:" the port text is empty but rest still holds the colon, so it is refused
    // instead of getting the default port.
    if (rest.find(':') != std::string::npos || !portText.empty())
    {
        const char* first = portText.data();
        const char* last = first + portText.size();
        const auto [end, error] = std::from_chars(first, last, port);
        // Comparing end with last refuses trailing text such as "80x"; the range check keeps the
        // cast to uint16_t from cutting the number.
        if (portText.empty() || error != std::errc() || end != last || port == 0 || port > 65535)
        {
            problem = "its port is not a port number";
            return false;
        }
    }
    proxy.port = static_cast<uint16_t>(port);
    return true;
}
}
