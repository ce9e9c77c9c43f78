// A static export of products in staged rollouts, served by Debian's nginx on
// loopback, against resources-server on the same releases folder: the same
// answer for every bucket, for none and for bad ones, on each channel.
#include "korvane/AffinityHeader.h"
#include "korvane/BucketHeader.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReleaseBench.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

namespace
{
using Headers = std::vector<std::pair<std::string, std::string>>;
}

class RolloutExportTest : public ::testing::Test
{
protected:
    void Publish(const std::string& sku, const std::string& version, const std::string& channel,
                 std::vector<std::string> extra = {})
    {
        const fs::path installer =
            bench.dir.WriteFile("in/" + channel + sku + version + "/setup.exe", sku + " " + version + " " + channel);
        std::vector<std::string> words{"--sku",   sku,     "--installer", installer.string(),
                                       "--version", version, "--channel",   channel};
        words.insert(words.end(), extra.begin(), extra.end());
        const auto [code, output] = bench.Publish(words);
        ASSERT_EQ(code, 0) << output;
    }

    ReleaseBench bench{TestBinDir()};
};

TEST_F(RolloutExportTest, NginxGivesEveryBucketAndNoBucketTheServersAnswer)
{
    if (!NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";
    // demo: 37 % on stable, 3 % on beta; other: everyone on stable; halted:
    // everyone back on 1.0; numbered: 99 % and asked for by its product id.
    Publish("demo", "1.0", "stable");
    Publish("demo", "2.0", "stable", {"--rollout", "37"});
    Publish("demo", "1.1", "beta");
    Publish("demo", "2.1", "beta", {"--rollout", "3"});
    Publish("other", "1.5", "stable");
    Publish("halted", "1.0", "stable");
    Publish("halted", "2.0", "stable", {"--rollout", "50"});
    ASSERT_EQ(bench.Publish({"--sku", "halted", "--halt"}).first, 0);
    Publish("numbered", "1.0", "stable", {"--product-id", "4711"});
    Publish("numbered", "2.0", "stable", {"--product-id", "4711", "--rollout", "99"});

    const unsigned short port = ReleaseBench::FreePort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const fs::path exportDir = bench.dir / "export";
    const auto [code, output] = bench.Publish(
        {"--export", exportDir.string(), "--public-url", base, "--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(code, 0) << output;
    NginxServer nginx(bench.dir / "nginx", exportDir / "nginx-server.conf", base);
    ASSERT_TRUE(nginx.Running()) << nginx.Diagnostics();
    // Installers named under nginx's address: the answers can be equal byte for byte.
    const std::unique_ptr<CapturedChildProcess> server = bench.StartServer({"--public-url", base});

    std::vector<std::string> buckets{"", "-1", "1000", "007", "5.0", "x"};
    for (int bucket = 0; bucket < 1000; ++bucket)
        buckets.push_back(std::to_string(bucket));
    int newReleases = 0;
    const struct
    {
        const char* id;
        const char* channel; // nullptr: no affinity
        bool everyBucket;    // else the first and last of each group of ten
    } products[] = {{"demo", nullptr, true},
                    {"demo", "beta", true},
                    {"other", "beta", false},
                    {"halted", nullptr, false},
                    {"4711", nullptr, false}};
    for (const auto& product : products)
        for (std::size_t i = 0; i < buckets.size(); ++i)
        {
            if (!product.everyBucket && i >= 6 && (i - 6) % 10 != 0 && (i - 6) % 10 != 9)
                continue;
            Headers headers;
            if (product.channel)
                headers.emplace_back(Korvane::kAffinityHeaderName, product.channel);
            // The first one asks without a bucket header at all.
            if (i > 0)
                headers.emplace_back(Korvane::kBucketHeaderName, buckets[i]);
            const std::string target = std::string("/api/resources/soft/") + product.id + "/windows/latest";
            const HttpAnswer fromServer = HttpProbe::Fetch(bench.url + target, "GET", headers);
            const HttpAnswer fromNginx = HttpProbe::Fetch(base + target, "GET", headers);
            ASSERT_EQ(fromServer.status, 200);
            ASSERT_EQ(fromNginx.body, fromServer.body)
                << product.id << " on " << (product.channel ? product.channel : "no channel") << ", bucket '"
                << (i > 0 ? buckets[i] : "none") << "'";
            // The entry itself, not the release in rollout beside it.
            newReleases += ReleaseBench::Entries(fromServer.body).at(0).get<std::string>("version").rfind("2.", 0) == 0;
            if (i == 0)
            {
                // What keeps a cache from mixing buckets and channels.
                EXPECT_EQ(fromNginx.Header("Cache-Control"), fromServer.Header("Cache-Control"));
                EXPECT_EQ(fromNginx.Header("Vary"), fromServer.Header("Vary"));
                EXPECT_EQ(fromNginx.Header("ETag"), "");
            }
        }
    // A doubled bucket header is none to the server. nginx joins the two
    // since 1.23, which makes no bucket too; before, it reads the first alone.
    const auto raw = [&](unsigned short to, int headers) {
        std::string request = "GET /api/resources/soft/demo/windows/latest HTTP/1.1\r\nHost: x\r\n";
        for (int i = 1; i <= headers; ++i)
            request += std::string(Korvane::kBucketHeaderName) + ": " + std::to_string(i) + "\r\n";
        const std::string reply = HttpProbe::Raw("127.0.0.1", to, request + "Connection: close\r\n\r\n");
        return reply.substr(reply.find("\r\n\r\n") + 4);
    };
    const std::string version = CapturedChildProcess::Run("/usr/sbin/nginx", {"-v"}).second;
    unsigned major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(version.c_str(), "nginx version: nginx/%u.%u", &major, &minor), 2) << version;
    EXPECT_EQ(raw(port, 2), major > 1 || minor >= 23 ? raw(bench.port, 2) : raw(bench.port, 1)) << version;
    // 370 + 30 of every bucket and 198 of the 200 asked for by product id
    // are in their shares: both really chose.
    EXPECT_EQ(newReleases, 370 + 30 + 198);
}
