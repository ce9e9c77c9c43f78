// Rollout plans as the record keeps them and the server reads them: the
// share over time, the bucket header's strict form, the command-line values.
#include "releasefolder/ReleaseRecord.h"
#include "releasefolder/RolloutChoice.h"
#include "releasefolder/RolloutPlan.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using Korvane::Releases::ReleaseRecord;
using Korvane::Releases::RolloutChoice;
using Korvane::Releases::RolloutPlan;

namespace
{
const std::string kPublished = "2026-03-01T12:00:00Z";

Poco::Timestamp At(int64_t secondsAfterPublish)
{
    // 2026-03-01T12:00:00Z
    return Poco::Timestamp::fromEpochTime(1772366400) + secondsAfterPublish * Poco::Timestamp::resolution();
}

ReleaseRecord DemoRecord()
{
    ReleaseRecord record;
    record.sku = "demo";
    record.channel = "stable";
    record.version = "2.0";
    record.installer = "installers/stable/demo/2.0-00000000/setup.exe";
    record.published = kPublished;
    return record;
}

// The record's text with a "rollout" member as a hand edit may leave it.
std::string WithPlan(const ReleaseRecord& record, const std::string& rollout)
{
    std::string text = record.ToJson();
    text.insert(text.find('{') + 1, "\"rollout\": " + rollout + ",");
    return text;
}
} // namespace

TEST(RolloutPlanTest, AScheduleGrowsOneStepPerIntervalFromThePublishTimeAndStaysAtItsLast)
{
    const RolloutPlan plan = RolloutPlan::Scheduled({1, 10, 50, 100}, 3600);
    const struct
    {
        int64_t seconds;
        int share;
    } cases[] = {{-60, 1}, {0, 1}, {3599, 1}, {3600, 10}, {7199, 10}, {7200, 50}, {10800, 100}, {86400 * 365, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(plan.ShareAt(kPublished, At(c.seconds)), c.share) << c.seconds << " s after publishing";
    ASSERT_TRUE(plan.NextStep(kPublished, At(100)));
    EXPECT_EQ(*plan.NextStep(kPublished, At(100)), At(3600));
    EXPECT_FALSE(plan.NextStep(kPublished, At(10800)));
    // A publish time that cannot be read keeps the first, smallest share.
    EXPECT_EQ(plan.ShareAt("yesterday", At(86400)), 1);
}

TEST(RolloutPlanTest, TheRecordKeepsThePlanAndAHaltWithItsReason)
{
    ReleaseRecord record = DemoRecord();
    EXPECT_EQ(record.ToJson().find("\"rollout\""), std::string::npos) << "everyone: the record as before";
    for (const RolloutPlan& plan : {RolloutPlan::Fixed(10), RolloutPlan::Scheduled({5, 50}, 90),
                                    RolloutPlan::Halted("failed installs above 5 %", "2026-03-02T08:00:00Z")})
    {
        record.rollout = plan;
        const ReleaseRecord read = ReleaseRecord::FromJson(record.ToJson());
        EXPECT_EQ(read.rollout.ShareAt(kPublished, At(100)), plan.ShareAt(kPublished, At(100)));
        EXPECT_EQ(read.rollout.Schedule(), plan.Schedule());
        EXPECT_EQ(read.rollout.StepSeconds(), plan.StepSeconds());
        EXPECT_EQ(read.rollout.IsHalted(), plan.IsHalted());
        EXPECT_EQ(read.rollout.HaltReason(), plan.HaltReason());
        EXPECT_EQ(read.rollout.HaltedAt(), plan.HaltedAt());
    }
    // A damaged plan makes the record unreadable rather than served to everyone.
    for (const std::string rollout :
         {"{\"percent\": 0}", "{\"percent\": 101}", "{\"schedule\": [50, 10], \"step_seconds\": 60}",
          "{\"schedule\": [10], \"step_seconds\": 0}", "{\"schedule\": []}", "\"ten\"", "{\"percent\": \"x\"}"})
    {
        record.rollout = RolloutPlan();
        EXPECT_THROW(ReleaseRecord::FromJson(WithPlan(record, rollout)), std::runtime_error) << rollout;
    }
}

TEST(RolloutPlanTest, OnlyAPlainNumberFrom0To999IsABucket)
{
    const struct
    {
        const char* text;
        int bucket; // -1: none
    } cases[] = {{"0", 0},    {"7", 7},     {"99", 99},  {"999", 999}, {"1000", -1}, {"-1", -1},  {"007", -1},
                 {"00", -1},  {" 5", -1},   {"5 ", -1},  {"+5", -1},   {"5.0", -1},  {"0x10", -1}, {"", -1},
                 {"1e2", -1}, {"5,6", -1}, {"99999999999999999999", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(RolloutChoice::ParseBucket(c.text).value_or(-1), c.bucket) << "'" << c.text << "'";
}

TEST(RolloutPlanTest, BucketsBelowTheShareGetTheCurrentReleaseOthersThePrevious)
{
    ReleaseRecord record;
    record.version = "2.0";
    record.previous = std::make_shared<ReleaseRecord>();
    record.previous->version = "1.0";
    const struct
    {
        int share;
        int bucket; // -1: none
        const char* version;
    } cases[] = {{10, 0, "2.0"},   {10, 99, "2.0"},  {10, 100, "1.0"}, {10, 999, "1.0"}, {10, -1, "1.0"},
                 {1, 9, "2.0"},    {1, 10, "1.0"},   {99, 989, "2.0"}, {99, 990, "1.0"}, {99, -1, "1.0"},
                 {100, 999, "2.0"}, {100, -1, "2.0"}, {0, 0, "1.0"},    {0, -1, "1.0"}};
    for (const auto& c : cases)
    {
        const std::optional<int> bucket = c.bucket < 0 ? std::nullopt : std::optional<int>(c.bucket);
        const ReleaseRecord* served = RolloutChoice::Served(record, c.share, bucket);
        ASSERT_NE(served, nullptr);
        EXPECT_EQ(served->version, c.version) << c.share << " %, bucket " << c.bucket;
    }
    record.previous.reset();
    EXPECT_EQ(RolloutChoice::Served(record, 10, 500), nullptr) << "nothing to give instead: no entry";
}

TEST(RolloutPlanTest, CommandLineValuesAreCheckedAndTheMessageNamesTheOption)
{
    EXPECT_EQ(RolloutPlan::ParsePercent("rollout", "1"), 1);
    EXPECT_EQ(RolloutPlan::ParsePercent("rollout", "100"), 100);
    EXPECT_EQ(RolloutPlan::ParseSchedule("rollout-schedule", "1,10,50,100"), (std::vector<int>{1, 10, 50, 100}));
    const std::pair<const char*, int64_t> durations[] = {{"90s", 90}, {"30m", 1800}, {"24h", 86400}, {"7d", 604800},
                                                         {"45", 45}};
    for (const auto& [text, seconds] : durations)
        EXPECT_EQ(RolloutPlan::ParseDuration("rollout-step", text), seconds) << text;

    const auto refused = [](const char* option, const std::function<void()>& parse) {
        try
        {
            parse();
            ADD_FAILURE() << "accepted a bad --" << option;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_NE(std::string(e.what()).find(std::string("--") + option), std::string::npos) << e.what();
        }
    };
    for (const char* text : {"0", "101", "-5", "10%", "", "5.5", " 5", "1e2"})
        refused("rollout", [&] { RolloutPlan::ParsePercent("rollout", text); });
    for (const char* text : {"", ",", "10,5", "10,10", "0,50", "50,101", "1,,2", "1,10,", "a,b"})
        refused("rollout-schedule", [&] { RolloutPlan::ParseSchedule("rollout-schedule", text); });
    for (const char* text : {"", "0s", "0", "-1h", "h", "1w", "1.5h", "24 h", "99999999999999999999", "40000000d"})
        refused("rollout-step", [&] { RolloutPlan::ParseDuration("rollout-step", text); });
}

TEST(RolloutPlanTest, ARecordsPlanHasTheCommandLinesBoundsAndItsTimesNeverOverflow)
{
    ReleaseRecord record = DemoRecord();
    // The longest step the command line takes, 36500 days, is the longest a record may hold.
    const std::string longest = std::to_string(RolloutPlan::ParseDuration("rollout-step", "36500d"));
    EXPECT_EQ(ReleaseRecord::FromJson(WithPlan(record, "{\"schedule\": [1, 100], \"step_seconds\": " + longest + "}"))
                  .rollout.StepSeconds(),
              int64_t{36500} * 86400);
    for (const std::string rollout : {
             "{\"schedule\": [1, 100], \"step_seconds\": 100000000000000000}",
             "{\"schedule\": [1, 100], \"step_seconds\": 3153600001}",
             "{\"schedule\": [1, 100], \"step_seconds\": 9223372036854775807}",
             "{\"schedule\": [1, 100], \"step_seconds\": 18446744073709551615}",
             "{\"schedule\": [1, 100], \"step_seconds\": 99999999999999999999999}",
             "{\"schedule\": [1, 100], \"step_seconds\": -9223372036854775808}",
             "{\"schedule\": [1, 100], \"step_seconds\": 1e30}",
             "{\"schedule\": [1, 100], \"step_seconds\": 90.5}",
             "{\"schedule\": [1, 100], \"step_seconds\": \"60\"}",
             "{\"schedule\": [1, 100]}",
             "{\"schedule\": [1, 4294967297], \"step_seconds\": 60}",
             "{\"schedule\": [4294967306, 4294967396], \"step_seconds\": 60}",
             "{\"schedule\": [1, 1e20], \"step_seconds\": 60}",
             "{\"schedule\": [-4294967295, 50], \"step_seconds\": 60}",
             "{\"schedule\": [1.5, 50], \"step_seconds\": 60}",
             "{\"percent\": 4294967306}",
             "{\"percent\": 18446744073709551615}",
             "{\"percent\": -9223372036854775808}",
             "{\"percent\": 1e20}",
             "{\"percent\": 50.5}",
             "{\"percent\": true}",
             "{\"percent\": \"50\"}",
         })
        EXPECT_THROW(ReleaseRecord::FromJson(WithPlan(record, rollout)), std::runtime_error) << rollout;

    // Publish times at the ends of what can be read, and past them, with the
    // longest step.
    const int64_t step = int64_t{36500} * 86400;
    const RolloutPlan plan = RolloutPlan::Scheduled({1, 2, 3, 100}, step);
    const Poco::Timestamp now = At(0);
    for (const std::string published :
         {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59-23:59", "0000-01-01T00:00:00Z", "0000-01-01T00:00:00+23:59",
          "1970-01-01T00:00:00Z", "2026-13-45T99:99:99Z", "+99999-01-01T00:00:00Z", "-0001-01-01T00:00:00Z"})
    {
        SCOPED_TRACE(published);
        const int share = plan.ShareAt(published, now);
        const std::optional<Poco::Timestamp> next = plan.NextStep(published, now);
        EXPECT_TRUE(share == 1 || share == 2 || share == 3 || share == 100) << share;
        if (next)
        {
            EXPECT_GT(*next, now);
        }
    }
    // Published in the year 0: twenty steps have passed, the schedule is done.
    EXPECT_EQ(plan.ShareAt("0000-01-01T00:00:00Z", now), 100);
    EXPECT_FALSE(plan.NextStep("0000-01-01T00:00:00Z", now));
    // Published in the year 9999: the first share until one step after.
    EXPECT_EQ(plan.ShareAt("9999-12-31T23:59:59Z", now), 1);
    ASSERT_TRUE(plan.NextStep("9999-12-31T23:59:59Z", now));
    EXPECT_EQ(plan.NextStep("9999-12-31T23:59:59Z", now)->epochMicroseconds(),
              (int64_t{253402300799} + step) * 1000000);
}
