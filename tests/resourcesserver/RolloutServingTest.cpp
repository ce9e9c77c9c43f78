// resources-server answering a product in a staged rollout, over real HTTP:
// the release each bucket gets while the share is raised and halted, what a
// bad or doubled bucket header gets, and the cache headers of the answer.
#include "korvane/AffinityHeader.h"
#include "korvane/BucketHeader.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TestReleaseKey.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

using namespace Korvane::Test;
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace
{
using Headers = std::vector<std::pair<std::string, std::string>>;
}

class RolloutServingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        key = TestReleaseKey::WritePem(bench.dir / "release-key.pem").string();
        Publish("1.0");
        Publish("2.0", {"--rollout", "10"});
        server = bench.StartServer();
        pt::read_json((fs::path(bench.releases) / "channels" / "stable" / "demo" / "release.json").string(), record);
    }

    void Publish(const std::string& version, std::vector<std::string> extra = {})
    {
        const fs::path installer = bench.dir.WriteFile("in/" + version + "/setup.exe", "release " + version);
        std::vector<std::string> words{"--sku",   "demo",       "--installer", installer.string(),
                                       "--version", version, "--signing-key", key};
        words.insert(words.end(), extra.begin(), extra.end());
        const auto [code, output] = bench.Publish(words);
        ASSERT_EQ(code, 0) << output;
    }

    HttpAnswer Ask(const Headers& headers) const
    {
        return HttpProbe::Fetch(bench.url + "/api/resources/soft/demo/windows/latest", "GET", headers);
    }

    // The version answered; the entry must carry that release's own signature.
    std::string Version(const Headers& headers) const
    {
        const HttpAnswer answer = Ask(headers);
        EXPECT_EQ(answer.status, 200) << answer.body;
        const auto entries = ReleaseBench::Entries(answer.body);
        if (entries.size() != 1)
        {
            ADD_FAILURE() << answer.body;
            return "";
        }
        const std::string version = entries[0].get<std::string>("version");
        const pt::ptree& release = version == record.get<std::string>("version") ? record : record.get_child("previous");
        EXPECT_EQ(entries[0].get<std::string>("signature"), release.get<std::string>("signature")) << version;
        EXPECT_EQ(entries[0].get<std::string>("checksum"), ReleaseBench::Md5("release " + version));
        return version;
    }

    std::string ForBucket(int bucket) const { return Version({{Korvane::kBucketHeaderName, std::to_string(bucket)}}); }

    ReleaseBench bench{TestBinDir()};
    std::string key;
    std::unique_ptr<CapturedChildProcess> server;
    pt::ptree record;
};

TEST_F(RolloutServingTest, BucketsBelowTheShareGetTheNewReleaseAsItIsRaisedAndAHaltGivesEveryoneThePrevious)
{
    for (int bucket = 0; bucket < 1000; ++bucket)
        ASSERT_EQ(ForBucket(bucket), bucket < 100 ? "2.0" : "1.0") << "bucket " << bucket;
    EXPECT_EQ(Version({}), "1.0") << "no bucket: only at 100 %";
    // The affinity's channel lacks the product: the default channel's rollout applies.
    EXPECT_EQ(Version({{Korvane::kAffinityHeaderName, "beta"}, {Korvane::kBucketHeaderName, "42"}}), "2.0");

    // Raised while the server runs: those who had it keep it.
    bench.Change("demo", {"--rollout", "50"});
    for (const int bucket : {0, 99, 100, 499})
        EXPECT_EQ(ForBucket(bucket), "2.0") << bucket;
    EXPECT_EQ(ForBucket(500), "1.0");

    bench.Change("demo", {"--halt", "--reason", "crashes on start"});
    for (const int bucket : {0, 499, 999})
        EXPECT_EQ(ForBucket(bucket), "1.0") << bucket;
    EXPECT_EQ(Version({}), "1.0");

    bench.Change("demo", {"--rollout", "100"});
    EXPECT_EQ(Version({}), "2.0");
    EXPECT_EQ(ForBucket(999), "2.0");
}

TEST_F(RolloutServingTest, ABucketHeaderThatIsNotOnePlainNumberCountsAsNone)
{
    const Headers cases[] = {
        {{Korvane::kBucketHeaderName, "-1"}},
        {{Korvane::kBucketHeaderName, "1000"}},
        {{Korvane::kBucketHeaderName, "007"}},
        {{Korvane::kBucketHeaderName, "5 5"}},
        {{Korvane::kBucketHeaderName, "0x1"}},
        {{Korvane::kBucketHeaderName, "5, 6"}},
        {{Korvane::kBucketHeaderName, ""}},
        {{Korvane::kBucketHeaderName, "99999999999999999999999"}},
    };
    for (const Headers& headers : cases)
    {
        std::string shown;
        for (const auto& [name, value] : headers)
            shown += "'" + value + "' ";
        EXPECT_EQ(Version(headers), "1.0") << shown;
    }
    // Twice, even with the same value: sent as raw bytes, as a client library
    // would merge them.
    for (const char* second : {"5", "500"})
    {
        const std::string head = std::string("GET /api/resources/soft/demo/windows/latest HTTP/1.1\r\nHost: x\r\n") +
                                 Korvane::kBucketHeaderName + ": 5\r\n" + Korvane::kBucketHeaderName + ": " + second +
                                 "\r\nConnection: close\r\n\r\n";
        const std::string reply = HttpProbe::Raw("127.0.0.1", bench.port, head);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
        const auto entries = ReleaseBench::Entries(reply.substr(reply.find("\r\n\r\n") + 4));
        ASSERT_EQ(entries.size(), 1u) << reply;
        EXPECT_EQ(entries[0].get<std::string>("version"), "1.0") << second << ": " << reply;
    }
}

TEST_F(RolloutServingTest, NoCacheMayKeepTheAnswerOrMixItAcrossBucketsAndChannels)
{
    const HttpAnswer answer = Ask({{Korvane::kBucketHeaderName, "1"}});
    EXPECT_EQ(answer.Header("Cache-Control"), "no-store");
    const std::string vary = answer.Header("Vary");
    EXPECT_NE(vary.find(Korvane::kAffinityHeaderName), std::string::npos) << vary;
    EXPECT_NE(vary.find(Korvane::kBucketHeaderName), std::string::npos) << vary;
}
