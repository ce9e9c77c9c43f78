// resources-server answering a product in a staged rollout, over real HTTP:
// the release each bucket gets while the share is raised and halted, what a
// bad or doubled bucket header gets, the cache headers of the answer, and the
// release in rollout with its signed plan that every answer carries.
#include "korvane/AffinityHeader.h"
#include "korvane/BucketHeader.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TestReleaseKey.h"
#include "tests/support/WaitFor.h"
#include "updatemanager/src/verify/ReleaseVerifier.h"
#include "updatemanager/src/verify/RolloutStatement.h"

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
        // Every report here comes from loopback: one sender.
        server = bench.StartServer({"--reports-per-address", "1000"});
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

TEST_F(RolloutServingTest, EveryAnswerCarriesTheReleaseInRolloutWithItsSignedPlanUntilAHaltWithoutTheKey)
{
    using Korvane::UpdateManager::RolloutStatement;
    const Korvane::UpdateManager::ReleaseVerifier verifier({TestReleaseKey::PublicKey});
    // The plan the answer to bucket carries ("none" without one), checked
    // against its signature; the entry itself must be the bucket's as before.
    const auto plan = [&](const Headers& headers, const std::string& entryVersion) -> std::string {
        const auto entries = ReleaseBench::Entries(Ask(headers).body);
        if (entries.size() != 1)
            return "no entry";
        EXPECT_EQ(entries[0].get<std::string>("version"), entryVersion);
        const auto member = entries[0].get_child_optional("rollout");
        if (!member)
            return "none";
        const pt::ptree& release = member->get_child("release");
        EXPECT_EQ(release.get<std::string>("version"), "2.0");
        EXPECT_EQ(release.get<std::string>("signature"), record.get<std::string>("signature"));
        RolloutStatement statement;
        statement.sku = "demo";
        statement.version = "2.0";
        statement.sha256 = ReleaseBench::Sha256("release 2.0");
        std::string shown;
        if (const auto share = member->get_optional<int>("plan.share"))
        {
            statement.share = *share;
            shown = "share " + std::to_string(*share);
        }
        else if (member->get_optional<std::string>("plan.halted") == std::string("true"))
        {
            statement.plan = RolloutStatement::Plan::Halted;
            shown = "halted";
        }
        std::string reason;
        EXPECT_TRUE(verifier.Verify(statement.Bytes(), member->get<std::string>("signature", ""), reason))
            << shown << ": " << reason;
        return shown;
    };
    const Headers inShare{{Korvane::kBucketHeaderName, "5"}};
    const Headers outside{{Korvane::kBucketHeaderName, "500"}};
    EXPECT_EQ(plan({}, "1.0"), "share 10");
    EXPECT_EQ(plan(inShare, "2.0"), "share 10");
    EXPECT_EQ(plan(outside, "1.0"), "share 10");

    // Changed without the key: the old signature cannot vouch for the new
    // share, so the plan goes and the server's choice alone remains.
    auto [code, output] = bench.Publish({"--sku", "demo", "--rollout", "60"});
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("the new plan is not signed"), std::string::npos) << output;
    EXPECT_EQ(plan(outside, "2.0"), "none");
    std::tie(code, output) = bench.Publish({"--sku", "demo", "--rollout", "30", "--signing-key", key});
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(plan(outside, "1.0"), "share 30");
    std::tie(code, output) = bench.Publish({"--sku", "demo", "--halt", "--signing-key", key});
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(plan(inShare, "1.0"), "halted");
    EXPECT_EQ(bench.Publish({"--sku", "demo", "--rollout", "10", "--signing-key", ""}).first, 2);
    EXPECT_EQ(bench.Publish({"--sku", "demo", "--rollout", "10", "--signing-key", "/nonexistent.pem"}).first, 1);
    EXPECT_EQ(plan(inShare, "1.0"), "halted") << "a refused key changes nothing";

    // The server's own halt (failed reports from the share) holds no key: it
    // takes the release in rollout out of the answers.
    std::tie(code, output) = bench.Publish({"--sku", "demo", "--rollout", "10", "--signing-key", key});
    ASSERT_EQ(code, 0) << output;
    for (int bucket = 0; bucket < 50; ++bucket)
        EXPECT_EQ(HttpProbe::Fetch(bench.url + "/api/report?type=soft&sku=demo&version=2.0&outcome=error&code=1603"
                                               "&bucket=" + std::to_string(bucket) + "&delivery=whole")
                      .status,
                  204);
    EXPECT_TRUE(WaitFor([&] { return Ask(inShare).body.find("\"rollout\"") == std::string::npos; },
                        std::chrono::seconds(20)))
        << Ask(inShare).body;
    EXPECT_EQ(plan(inShare, "1.0"), "none");
}
