// The user's static proxy setting as Windows keeps it (the connection
// settings the Internet options write), read through WinHTTP.
#include "common/platform/SystemProxy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Korvane::Platform;

namespace
{
// Writes proxy settings into the current user's registry as a binary blob and checks what
// LookUpSystemProxy makes of them. The Append overloads build the blob field by field,
// SetProxySetting stores it, and the test runs a table of cases through that path. The cases share
// one registry value, so each must write its setting before its lookup.
const wchar_t* const Connections = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

void Append(std::vector<BYTE>& blob, DWORD value)
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
    blob.insert(blob.end(), bytes, bytes + sizeof(value));
}

// A text is stored as its byte count and then its bytes, without a terminator: "proxy.corp:3128"
// becomes the number 15 followed by 15 bytes.
void Append(std::vector<BYTE>& blob, const std::string& text)
{
    Append(blob, static_cast<DWORD>(text.size()));
    blob.insert(blob.end(), text.begin(), text.end());
}

// The "DefaultConnectionSettings" value: version, counter, flags (2: a
// manual proxy), the proxy list, the bypass list, an empty script address.
void SetProxySetting(const std::string& proxies, const std::string& bypass)
{
    std::vector<BYTE> blob;
    Append(blob, 0x46);
    Append(blob, 0);
    // Without a proxy list the manual-proxy bit stays off; with one, 3 is that bit plus 1.
    Append(blob, proxies.empty() ? 1 : 3);
    Append(blob, proxies);
    Append(blob, bypass);
    Append(blob, std::string());
    // Adds 32 zero bytes after the fields. With all texts empty, six four-byte numbers make 24
    // bytes, so the blob ends at 56.
    blob.resize(blob.size() + 32, 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Connections, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                             static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

struct Case
{
    const char* name;
    const char* proxies;
    const char* bypass;
    const char* scheme;
    const char* host;
    ProxyLookup expected;
    // This and the port are compared only when a proxy is expected; other rows hold placeholders.
    const char* proxyHost;
    uint16_t proxyPort;
};

TEST(SystemProxy, TheUsersStaticSettingAndItsBypassList)
{
    const Case cases[] = {
        {"none", "", "", "https", "example.com", ProxyLookup::Direct, "", 0},
        {"one for all", "proxy.corp:3128", "", "https", "example.com", ProxyLookup::Proxy, "proxy.corp", 3128},
        {"per scheme", "http=web:80;https=tls:8443", "", "https", "example.com", ProxyLookup::Proxy, "tls", 8443},
        {"per scheme, other one", "http=web:8080;https=tls:8443", "", "http", "example.com", ProxyLookup::Proxy,
         "web", 8080},
        {"only for another scheme", "http=web:8080", "", "https", "example.com", ProxyLookup::Direct, "", 0},
        {"without a port", "proxy.corp", "", "http", "example.com", ProxyLookup::Proxy, "proxy.corp", 80},
        {"bypassed by pattern", "proxy.corp:3128", "*.example.com;10.*", "https", "www.example.com",
         ProxyLookup::Direct, "", 0},
        {"bypassed local name", "proxy.corp:3128", "<local>", "https", "intranet", ProxyLookup::Direct, "", 0},
        {"not bypassed", "proxy.corp:3128", "*.example.com;<local>", "https", "example.org", ProxyLookup::Proxy,
         "proxy.corp", 3128},
        {"not a port", "proxy.corp:http", "", "https", "example.com", ProxyLookup::Unusable, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetProxySetting(c.proxies, c.bypass);
        SystemProxy proxy;
        std::string problem;
        // Port 443 is passed even for "http" rows, so the 80 expected for "proxy.corp" without a
        // port cannot come from this argument.
        EXPECT_EQ(LookUpSystemProxy(c.scheme, c.host, 443, proxy, problem), c.expected) << problem;
        if (c.expected == ProxyLookup::Proxy)
        {
            EXPECT_EQ(proxy.host, c.proxyHost);
            EXPECT_EQ(proxy.port, c.proxyPort);
        }
    }
    // The last row leaves a malformed proxy entry behind; empty lists switch the setting to no
    // proxy.
    SetProxySetting("", "");
}
}
