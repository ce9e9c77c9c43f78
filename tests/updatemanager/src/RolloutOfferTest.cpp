// The rollout plan an answer entry carries, its signed statement, and the
// updater's choice between the release for every machine and the release in
// rollout: by its bucket, its own clock and, with release keys, the plan's
// signature. Every plan that cannot be trusted or read leaves the plain entry.
#include "updatemanager/src/RolloutOffer.h"

#include "releasefolder/ReleaseSigningKey.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestReleaseKey.h"
#include "updatemanager/src/parse/BoundedJson.h"
#include "updatemanager/src/verify/RolloutStatement.h"

#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

using namespace Korvane::UpdateManager;
using Korvane::Test::LogCapture;
using Korvane::Test::TestReleaseKey;
namespace pt = boost::property_tree;

namespace
{
const std::string Sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr int64_t Start = 1800000000;

RolloutStatement ShareOf(int share)
{
    RolloutStatement statement;
    statement.sku = "demo";
    statement.version = "2.0";
    statement.sha256 = Sha;
    statement.share = share;
    return statement;
}

RolloutStatement ScheduleOf(std::vector<int> shares, int64_t step)
{
    RolloutStatement statement = ShareOf(0);
    statement.plan = RolloutStatement::Plan::Schedule;
    statement.schedule = std::move(shares);
    statement.start = Start;
    statement.step = step;
    return statement;
}

// An entry for 1.0 with 2.0 in rollout under plan (JSON text), signed over
// signedFor unless signature is given.
pt::ptree Entry(const std::string& plan, const RolloutStatement& signedFor, const std::string* signature = nullptr)
{
    const std::string sig = signature ? *signature : TestReleaseKey::Key().Sign(signedFor.Bytes());
    const std::string text = R"({"product_sku":"demo","version":"1.0","permalink":"http://h/1.0/setup.exe",
        "rollout":{"release":{"product_sku":"demo","version":"2.0","permalink":"http://h/2.0/setup.exe","sha256":")" +
                             Sha + R"("},"plan":)" + plan + R"(,"signature":")" + sig + R"("}})";
    pt::ptree tree;
    ReadBoundedJson(text, tree, 1 << 20);
    return tree;
}

std::string Chosen(const pt::ptree& entry, std::optional<int> bucket, int64_t now, const ReleaseVerifier& verifier)
{
    return RolloutOffer::Choose(entry, "demo", bucket, verifier, now).get<std::string>("version");
}

const ReleaseVerifier& Keyed()
{
    static const ReleaseVerifier verifier({TestReleaseKey::PublicKey});
    return verifier;
}
} // namespace

TEST(RolloutStatementTest, TheBytesAreFixedForEachPlanAndEmptyForWhatCannotBeStated)
{
    const std::string head = "korvane-rollout-v1\nsku=demo\nversion=2.0\nsha256=" + Sha + "\n";
    EXPECT_EQ(ShareOf(25).Bytes(), head + "plan=share\nshare=25\n");
    EXPECT_EQ(ScheduleOf({1, 10, 100}, 3600).Bytes(),
              head + "plan=schedule\nschedule=1,10,100\nstart=1800000000\nstep=3600\n");
    RolloutStatement halted = ShareOf(0);
    halted.plan = RolloutStatement::Plan::Halted;
    EXPECT_EQ(halted.Bytes(), head + "plan=halted\n");

    std::vector<RolloutStatement> bad{ShareOf(101), ShareOf(-1), ScheduleOf({10, 10}, 60), ScheduleOf({50, 10}, 60),
                                      ScheduleOf({}, 60), ScheduleOf({10, 101}, 60), ScheduleOf({10}, 0)};
    bad.push_back(ShareOf(5));
    bad.back().version = "2.0 beta";
    bad.push_back(ShareOf(5));
    bad.back().sku = "demo\nshare=100";
    bad.push_back(ShareOf(5));
    bad.back().sha256 = Sha.substr(1);
    bad.push_back(ScheduleOf({10}, 60));
    bad.back().start = -1;
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(bad[i].Bytes(), "") << "case " << i;
}

TEST(RolloutStatementTest, AScheduleGivesNothingBeforeItsStartAndStepsOnItsOwnClock)
{
    const RolloutStatement schedule = ScheduleOf({10, 50, 100}, 4);
    const std::pair<int64_t, int> cases[] = {{Start - 1, 0},  {Start - 100000, 0}, {Start, 10}, {Start + 3, 10},
                                             {Start + 4, 50}, {Start + 7, 50},     {Start + 8, 100},
                                             {Start + 1000000000, 100}};
    for (const auto& [now, share] : cases)
        EXPECT_EQ(schedule.ShareAt(now), share) << now - Start;
    EXPECT_EQ(ShareOf(30).ShareAt(0), 30);
}

TEST(RolloutOfferTest, TheBucketBelowTheSignedShareAtTheMachinesClockTakesTheReleaseInRollout)
{
    const pt::ptree share = Entry(R"({"share":30})", ShareOf(30));
    const std::pair<std::optional<int>, const char*> buckets[] = {
        {0, "2.0"}, {299, "2.0"}, {300, "1.0"}, {999, "1.0"}, {std::nullopt, "1.0"}};
    for (const auto& [bucket, version] : buckets)
        EXPECT_EQ(Chosen(share, bucket, Start, Keyed()), version) << bucket.value_or(-1);

    const pt::ptree schedule =
        Entry(R"({"schedule":[10,50,100],"start":1800000000,"step_seconds":4})", ScheduleOf({10, 50, 100}, 4));
    const struct
    {
        int bucket;
        int64_t now;
        const char* version;
    } times[] = {{0, Start - 1, "1.0"},   {0, 0, "1.0"},        {0, Start, "2.0"},       {99, Start + 3, "2.0"},
                 {100, Start + 3, "1.0"}, {100, Start + 4, "2.0"}, {999, Start + 7, "1.0"}, {999, Start + 8, "2.0"}};
    for (const auto& at : times)
        EXPECT_EQ(Chosen(schedule, at.bucket, at.now, Keyed()), at.version) << at.bucket << " at " << at.now - Start;

    RolloutStatement halted = ShareOf(0);
    halted.plan = RolloutStatement::Plan::Halted;
    EXPECT_EQ(Chosen(Entry(R"({"halted":true})", halted), 0, Start, Keyed()), "1.0");
    pt::ptree plain;
    ReadBoundedJson(R"({"product_sku":"demo","version":"1.0","permalink":"http://h/s.exe"})", plain, 1024);
    EXPECT_EQ(Chosen(plain, 0, Start, Keyed()), "1.0");
}

TEST(RolloutOfferTest, APlanThatDoesNotVerifyOrReadIsIgnoredWithOneLineAndThePlainEntryTaken)
{
    const std::string other = Korvane::Releases::ReleaseSigningKey::Generate().Sign(ShareOf(100).Bytes());
    const std::string garbage = "not base64";
    RolloutStatement otherSku = ShareOf(100);
    otherSku.sku = "other";
    const struct
    {
        const char* what;
        std::string plan;
        RolloutStatement signedFor;
        const std::string* signature;
        bool withoutKeysToo; // a plan that does not read is refused by every build
    } cases[] = {
        {"share raised on the host", R"({"share":100})", ShareOf(30), nullptr, false},
        {"schedule shortened on the host", R"({"schedule":[100],"start":1800000000,"step_seconds":4})",
         ScheduleOf({10, 100}, 4), nullptr, false},
        {"start moved on the host", R"({"schedule":[10,100],"start":1700000000,"step_seconds":4})",
         ScheduleOf({10, 100}, 4), nullptr, false},
        {"signed by another key", R"({"share":100})", ShareOf(100), &other, false},
        {"signature not base64", R"({"share":100})", ShareOf(100), &garbage, false},
        {"signed for another product", R"({"share":100})", otherSku, nullptr, false},
        {"share above 100", R"({"share":101})", ShareOf(101), nullptr, true},
        {"share below 0", R"({"share":-1})", ShareOf(-1), nullptr, true},
        {"share with a leading zero", R"({"share":"050"})", ShareOf(50), nullptr, true},
        {"share as a fraction", R"({"share":50.5})", ShareOf(50), nullptr, true},
        {"share as text", R"({"share":"all"})", ShareOf(50), nullptr, true},
        {"share as an object", R"({"share":{"a":1}})", ShareOf(50), nullptr, true},
        {"schedule out of order", R"({"schedule":[50,10],"start":1800000000,"step_seconds":4})",
         ScheduleOf({50, 10}, 4), nullptr, true},
        {"schedule with a repeat", R"({"schedule":[10,10],"start":1800000000,"step_seconds":4})",
         ScheduleOf({10, 10}, 4), nullptr, true},
        {"schedule without a start", R"({"schedule":[10,100],"step_seconds":4})", ScheduleOf({10, 100}, 4), nullptr,
         true},
        {"schedule with step 0", R"({"schedule":[10,100],"start":1800000000,"step_seconds":0})",
         ScheduleOf({10, 100}, 0), nullptr, true},
        {"schedule empty", R"({"schedule":[],"start":1800000000,"step_seconds":4})", ScheduleOf({}, 4), nullptr, true},
        {"schedule not an array", R"({"schedule":"10,100","start":1800000000,"step_seconds":4})",
         ScheduleOf({10, 100}, 4), nullptr, true},
        {"two plans at once", R"({"share":100,"halted":true})", ShareOf(100), nullptr, true},
        {"no plan", R"({})", ShareOf(100), nullptr, true},
        {"halted not true", R"({"halted":false})", ShareOf(100), nullptr, true},
    };
    const ReleaseVerifier unkeyed;
    for (const auto& c : cases)
    {
        const pt::ptree entry = Entry(c.plan, c.signedFor, c.signature);
        LogCapture log({"update_manager"});
        EXPECT_EQ(Chosen(entry, 0, Start + 100, Keyed()), "1.0") << c.what;
        const std::vector<std::string> lines = log.Messages("update_manager");
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find("Rollout of demo ignored: "), std::string::npos) << lines[0];
        EXPECT_EQ(Chosen(entry, 0, Start + 100, unkeyed), c.withoutKeysToo ? "1.0" : "2.0") << c.what;
    }

    // A member without its release or plan, or a release without its SHA-256.
    for (const std::string text :
         {R"({"product_sku":"demo","version":"1.0","rollout":{"plan":{"share":100}}})",
          R"({"product_sku":"demo","version":"1.0","rollout":{"release":{"version":"2.0"}}})",
          R"({"product_sku":"demo","version":"1.0","rollout":"everyone"})",
          R"({"product_sku":"demo","version":"1.0","rollout":{"release":{"version":"2.0"},"plan":{"share":100}}})"})
    {
        pt::ptree entry;
        ReadBoundedJson(text, entry, 1024);
        EXPECT_EQ(Chosen(entry, 0, Start, Keyed()), "1.0") << text;
    }
}
