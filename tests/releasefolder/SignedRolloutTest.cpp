// The answer's "rollout" member as the release tools make it from a record:
// the plan signed by the release key, and left out where nothing can vouch
// for it (a halt or share change made without the key).
#include "releasefolder/SignedRollout.h"

#include "tests/support/TestReleaseKey.h"
#include "updatemanager/src/verify/ReleaseVerifier.h"

#include <Poco/JSON/Array.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace Korvane::Releases;
using Korvane::Test::TestReleaseKey;

namespace
{
ReleaseRecord Record(const RolloutPlan& plan, bool signedRelease = true)
{
    ReleaseRecord record;
    record.sku = "demo";
    record.channel = "stable";
    record.installer = "installers/stable/demo/2.0-00000000/setup.exe";
    record.version = "2.0";
    record.sha256 = std::string(64, 'a');
    record.signature = signedRelease ? "c2lnbmVk" : "";
    record.published = "2027-01-04T20:00:00Z";
    record.rollout = plan;
    return record;
}

std::string Text(const Poco::JSON::Object::Ptr& object)
{
    if (!object)
        return "null";
    std::ostringstream out;
    object->stringify(out);
    return out.str();
}

// The member's plan text, checked against its signature when it has one.
std::string SignedPlan(const ReleaseRecord& record, const Poco::Timestamp& now = Poco::Timestamp())
{
    const Poco::JSON::Object::Ptr release = new Poco::JSON::Object;
    const Poco::JSON::Object::Ptr member = SignedRollout::Member(record, release, now);
    if (!member)
        return "none";
    const std::string plan = Text(member->getObject("plan"));
    if (!member->has("signature"))
        return plan + " unsigned";
    std::string reason;
    const Korvane::UpdateManager::ReleaseVerifier verifier({TestReleaseKey::PublicKey});
    EXPECT_TRUE(verifier.Verify(SignedRollout::StatementOf(record)->Bytes(),
                                member->getValue<std::string>("signature"), reason))
        << reason;
    return plan + " signed";
}
} // namespace

TEST(SignedRolloutTest, ThePlanIsSignedWithTheReleaseAndLeftOutWhereNoSignatureCanVouchForIt)
{
    const ReleaseSigningKey key = TestReleaseKey::Key();
    ReleaseRecord share = Record(RolloutPlan::Fixed(30));
    SignedRollout::Sign(share, &key);
    EXPECT_EQ(SignedPlan(share), R"({"share":30} signed)");
    EXPECT_EQ(share.rolloutStatement, SignedRollout::StatementOf(share)->Bytes());

    // Kept in the record and read back.
    EXPECT_EQ(SignedPlan(ReleaseRecord::FromJson(share.ToJson())), R"({"share":30} signed)");

    // A halt made without the key (resources-server's own): the old plan's
    // signature no longer matches, so the member goes.
    ReleaseRecord haltedByServer = share;
    haltedByServer.rollout = RolloutPlan::Halted("6 of 50 installs failed", "2027-01-04T21:00:00Z");
    EXPECT_EQ(SignedPlan(haltedByServer), "none");
    ReleaseRecord raisedWithoutKey = share;
    raisedWithoutKey.rollout = RolloutPlan::Fixed(60);
    EXPECT_EQ(SignedPlan(raisedWithoutKey), "none");
    SignedRollout::Sign(raisedWithoutKey, nullptr);
    EXPECT_EQ(raisedWithoutKey.rolloutSignature, "");

    ReleaseRecord haltedWithKey = haltedByServer;
    SignedRollout::Sign(haltedWithKey, &key);
    EXPECT_EQ(SignedPlan(haltedWithKey), R"({"halted":true} signed)");

    ReleaseRecord schedule = Record(RolloutPlan::Scheduled({10, 50, 100}, 3600));
    SignedRollout::Sign(schedule, &key);
    // 2027-01-04T20:00:00Z in seconds since 1970.
    EXPECT_EQ(SignedPlan(schedule, Poco::Timestamp::fromEpochTime(1799092800)),
              R"({"schedule":[10,50,100],"start":1799092800,"step_seconds":3600} signed)");
    EXPECT_EQ(SignedPlan(schedule, Poco::Timestamp::fromEpochTime(1799092800 + 2 * 3600)), "none")
        << "everyone by now: the plain entry is the release itself";

    // Unsigned releases: the plan is as trustworthy as the entry beside it.
    ReleaseRecord unsignedShare = Record(RolloutPlan::Fixed(30), false);
    SignedRollout::Sign(unsignedShare, &key);
    EXPECT_EQ(SignedPlan(unsignedShare), R"({"share":30} unsigned)");
    ReleaseRecord unsignedHalt = Record(RolloutPlan::Halted("", ""), false);
    EXPECT_EQ(SignedPlan(unsignedHalt), "none");

    ReleaseRecord everyone = Record(RolloutPlan());
    SignedRollout::Sign(everyone, &key);
    EXPECT_EQ(everyone.rolloutSignature, "");
    EXPECT_EQ(SignedPlan(everyone), "none");
}
