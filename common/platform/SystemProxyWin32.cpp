/*
 * Finds the proxy for a request in the current user's Windows proxy setting. LookUpSystemProxy
 * copies the setting's strings and frees them, picks the entry for the scheme, checks the bypass
 * list and has ParseProxyAddress split the address. A setting that cannot be read counts as no
 * proxy.
 */
#include "common/platform/SystemProxy.h"

#include "common/platform/TextConversion.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <vector>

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

// Entries of a list separated by semicolons or white space (and commas in a
// bypass list).
std::vector<std::string> Entries(const std::string& list, const char* separators)
{
    std::vector<std::string> entries;
    std::size_t from = 0;
    // With from at list.size() the round adds nothing and moves from past the end, which also ends
    // the loop for an empty list.
    while (from <= list.size())
    {
        std::size_t to = list.find_first_of(separators, from);
        if (to == std::string::npos)
            to = list.size();
        if (to > from)
            entries.push_back(list.substr(from, to - from));
        from = to + 1;
    }
    return entries;
}

// "*" stands for any run of characters; compared without regard to case.
bool Matches(const std::string& pattern, const std::string& text)
{
    // star is the place of the last "*" met, and resume is where the text after its run begins. On
    // a mismatch the run grows by one character and the rest of the pattern is tried again: for
    // "*.com" and "a.b.com" it grows until it covers "a.b". Going back to the last "*" alone is
    // enough.
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size())
    {
        if (p < pattern.size() && pattern[p] == '*')
        {
            star = p++;
            resume = t;
        }
        else if (p < pattern.size() && pattern[p] == text[t])
        {
            ++p;
            ++t;
        }
        else if (star != std::string::npos)
        {
            p = star + 1;
            t = ++resume;
        }
        else
            return false;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The bypass list: host patterns, and "<local>" for names without a dot.
bool Bypassed(const std::string& list, const std::string& host, uint16_t port)
{
    const std::string name = Lower(host);
    for (const std::string& entry : Entries(Lower(list), "; \t,"))
    {
        // An entry may match the name alone or the name with its port, so "*:8080" bypasses the
        // proxy for that port on every host.
        if (entry == "<local>" ? name.find('.') == std::string::npos
                               : Matches(entry, name) || Matches(entry, name + ":" + std::to_string(port)))
            return true;
    }
    return false;
}

// The entry for scheme: "scheme=address" where the list names one, else an
// entry without "=", which serves every scheme.
std::string EntryFor(const std::string& list, const std::string& scheme)
{
    // Held back until the whole list is read, as a later entry may name the scheme:
    // "proxy:3128;https=sec:8443" gives "sec:8443" for https and "proxy:3128" for http. An empty
    // "https=" returns an empty text, which the caller takes as a direct connection.
    std::string common;
    for (const std::string& entry : Entries(list, "; \t"))
    {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos)
        {
            if (common.empty())
                common = entry;
        }
        else if (Lower(entry.substr(0, equals)) == scheme)
            return entry.substr(equals + 1);
    }
    return common;
}

// Copies a string that WinHTTP allocated and frees it, as the caller of the query must. Null gives
// an empty text, and text is reset so that the freed pointer is not used again.
std::string Taken(LPWSTR& text)
{
    std::string taken = text != nullptr ? ToUtf8(text) : std::string();
    if (text != nullptr)
        GlobalFree(text);
    text = nullptr;
    return taken;
}
}

ProxyLookup LookUpSystemProxy(const std::string& scheme, const std::string& host, uint16_t port, SystemProxy& proxy,
                              std::string& problem)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return ProxyLookup::Direct;
    // Called only to free the string.
    Taken(config.lpszAutoConfigUrl); // automatic configuration is not followed
    const std::string list = Taken(config.lpszProxy);
    const std::string bypass = Taken(config.lpszProxyBypass);

    std::string entry = EntryFor(list, scheme);
    if (entry.empty() || Bypassed(bypass, host, port))
        return ProxyLookup::Direct;
    // Without a port the setting means 80.
    if (entry.find(':') == std::string::npos)
        entry += ":80";
    if (ParseProxyAddress(entry, proxy, problem))
        return ProxyLookup::Proxy;
    problem = "the proxy setting for " + scheme + " is not a proxy address: " + problem;
    return ProxyLookup::Unusable;
}
}
