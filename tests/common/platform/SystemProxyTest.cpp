// The proxy the system names, from the conventional variables.
#include "common/platform/SystemProxy.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Korvane::Platform;
using Korvane::Test::ScopedEnvironment;

namespace
{
const char* const Variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};

struct Case
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    const char* scheme;
    const char* host;
    uint16_t port;
    ProxyLookup expected;
    const char* proxyHost; // when a proxy is expected
    uint16_t proxyPort;
};

TEST(SystemProxy, FromTheVariablesInEitherCase)
{
    const Case cases[] = {
        {"none set", {}, "https", "example.com", 443, ProxyLookup::Direct, "", 0},
        {"https", {{"https_proxy", "http://proxy:3128"}}, "https", "example.com", 443, ProxyLookup::Proxy, "proxy", 3128},
        {"upper case", {{"HTTPS_PROXY", "proxy:8080/"}}, "https", "example.com", 443, ProxyLookup::Proxy, "proxy", 8080},
        {"lower case first", {{"http_proxy", "lower:1"}, {"HTTP_PROXY", "upper:2"}}, "http", "h", 80,
         ProxyLookup::Proxy, "lower", 1},
        {"only the scheme's own", {{"http_proxy", "proxy:3128"}}, "https", "example.com", 443, ProxyLookup::Direct, "", 0},
        {"default port", {{"http_proxy", "http://proxy"}}, "http", "h", 80, ProxyLookup::Proxy, "proxy", 1080},
        {"bypassed by suffix", {{"https_proxy", "proxy:1"}, {"no_proxy", "localhost, .example.com"}}, "https",
         "www.example.com", 443, ProxyLookup::Direct, "", 0},
        {"bypassed by name", {{"https_proxy", "proxy:1"}, {"NO_PROXY", "example.com"}}, "https", "EXAMPLE.com", 443,
         ProxyLookup::Direct, "", 0},
        {"not a suffix of a label", {{"https_proxy", "proxy:1"}, {"no_proxy", "ample.com"}}, "https", "example.com",
         443, ProxyLookup::Proxy, "proxy", 1},
        {"bypassed for one port", {{"http_proxy", "proxy:1"}, {"no_proxy", "127.0.0.1:8080"}}, "http", "127.0.0.1",
         8080, ProxyLookup::Direct, "", 0},
        {"other port not bypassed", {{"http_proxy", "proxy:1"}, {"no_proxy", "127.0.0.1:8080"}}, "http", "127.0.0.1",
         8081, ProxyLookup::Proxy, "proxy", 1},
        {"everything bypassed", {{"http_proxy", "proxy:1"}, {"no_proxy", "*"}}, "http", "h", 80, ProxyLookup::Direct,
         "", 0},
        {"IPv6 proxy", {{"http_proxy", "http://[::1]:3128"}}, "http", "h", 80, ProxyLookup::Proxy, "::1", 3128},
        {"no address", {{"https_proxy", "not an address"}}, "https", "h", 443, ProxyLookup::Unusable, "", 0},
        {"bad port", {{"https_proxy", "proxy:99999"}}, "https", "h", 443, ProxyLookup::Unusable, "", 0},
        {"letters for a port", {{"https_proxy", "proxy:http"}}, "https", "h", 443, ProxyLookup::Unusable, "", 0},
        {"proxy over tls", {{"https_proxy", "https://proxy:443"}}, "https", "h", 443, ProxyLookup::Unusable, "", 0},
        {"socks", {{"https_proxy", "socks5://proxy:1080"}}, "https", "h", 443, ProxyLookup::Unusable, "", 0},
        {"no host", {{"http_proxy", "http://:3128"}}, "http", "h", 80, ProxyLookup::Unusable, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ScopedEnvironment>> cleared;
        for (const char* name : Variables)
            cleared.push_back(std::make_unique<ScopedEnvironment>(name, ""));
        std::vector<std::unique_ptr<ScopedEnvironment>> set;
        for (const auto& [name, value] : c.variables)
            set.push_back(std::make_unique<ScopedEnvironment>(name, value));

        SystemProxy proxy;
        std::string problem;
        EXPECT_EQ(LookUpSystemProxy(c.scheme, c.host, c.port, proxy, problem), c.expected) << problem;
        if (c.expected == ProxyLookup::Proxy)
        {
            EXPECT_EQ(proxy.host, c.proxyHost);
            EXPECT_EQ(proxy.port, c.proxyPort);
        }
        if (c.expected == ProxyLookup::Unusable)
        {
            EXPECT_EQ(problem.rfind(std::string(c.scheme) + "_proxy is not a proxy address: ", 0), 0u) << problem;
        }
    }
}

TEST(SystemProxy, CredentialsAreDecoded)
{
    SystemProxy proxy;
    std::string problem;
    ASSERT_TRUE(ParseProxyAddress("http://us%40er:p%3Ass@proxy.example:3128", proxy, problem)) << problem;
    EXPECT_EQ(proxy.user, "us@er");
    EXPECT_EQ(proxy.password, "p:ss");
    EXPECT_EQ(proxy.host, "proxy.example");
    EXPECT_EQ(proxy.port, 3128);
}
}
