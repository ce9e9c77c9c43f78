// The report database on a real file: one count per bucket and version,
// hours folded into days, a size bounded by buckets, and threads at once.
#include "releasechange/ReportStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Korvane::Releases;
using Korvane::Test::TempDir;

namespace
{
constexpr int64_t kNoon = 1766145600; // a whole day plus 12 hours
const ReportStore::Release kTwo{"soft", "demo", "stable", "2.0"};
} // namespace

TEST(ReportStoreTest, EachBucketCountsOncePerReleaseAndSurvivesReopening)
{
    TempDir dir;
    {
        ReportStore store(ReportStore::FileIn(dir.path()));
        EXPECT_TRUE(store.Record(kTwo, "error", 7, kNoon));
        EXPECT_FALSE(store.Record(kTwo, "complete", 7, kNoon + 60)); // the same machine again
        EXPECT_TRUE(store.Record(kTwo, "complete", 8, kNoon + 3600));
        EXPECT_TRUE(store.Record({"soft", "demo", "stable", "1.0"}, "complete", 7, kNoon));
        EXPECT_TRUE(store.Record({"soft", "demo", "beta", "2.0"}, "refused", 7, kNoon));
    }
    ReportStore store(ReportStore::FileIn(dir.path()));
    EXPECT_FALSE(store.Record(kTwo, "error", 8, kNoon));
    const ReportStore::Totals totals = store.TotalsOf(kTwo);
    EXPECT_EQ(totals.complete, 1);
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(store.TotalsOf({"soft", "demo", "beta", "2.0"}).failed, 1);

    const std::vector<ReportStore::Period> hours = store.HoursOf("soft", "demo", "stable", kNoon - 7200);
    ASSERT_EQ(hours.size(), 3u);
    EXPECT_EQ(hours[0].version, "1.0");
    EXPECT_EQ(hours[0].start, kNoon);
    EXPECT_EQ(hours[1].version, "2.0");
    EXPECT_EQ(hours[1].totals.failed, 1);
    EXPECT_EQ(hours[2].start, kNoon + 3600);
    EXPECT_EQ(hours[2].totals.complete, 1);
    EXPECT_TRUE(store.HoursOf("soft", "demo", "stable", kNoon + 7200).empty());
}

TEST(ReportStoreTest, OldHoursFoldIntoDaysAndManyReportsKeepOneRowPerBucket)
{
    TempDir dir;
    ReportStore store(ReportStore::FileIn(dir.path()), 2);
    // 24 hours of one day, 5000 reports from 1000 buckets.
    int counted = 0;
    for (int report = 0; report < 5000; ++report)
        counted += store.Record(kTwo, report % 10 ? "complete" : "error", report % 1000,
                                kNoon - 12 * 3600 + (report % 24) * 3600) ? 1 : 0;
    EXPECT_EQ(counted, 1000);
    // 1000 buckets, 24 hours with completes and the 12 even ones with errors too, 2 totals.
    EXPECT_EQ(store.Rows(), 1000 + 36 + 2);
    EXPECT_EQ(store.HoursOf("soft", "demo", "stable", 0).size(), 24u);

    store.Fold(kNoon + 3 * 86400);
    EXPECT_TRUE(store.HoursOf("soft", "demo", "stable", 0).empty());
    const ReportStore::Totals totals = store.TotalsOf(kTwo);
    EXPECT_EQ(totals.Counted(), 1000);
    EXPECT_EQ(totals.failed, 100);
    // The hours became one day of 2 outcomes.
    EXPECT_EQ(store.Rows(), 1000 + 2 + 2);
}

TEST(ReportStoreTest, ThreadsRecordingAtOnceLoseAndDoubleNothing)
{
    TempDir dir;
    ReportStore store(ReportStore::FileIn(dir.path()));
    // Two handles on one file, as a server beside publish-release --tally.
    ReportStore second(ReportStore::FileIn(dir.path()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            ReportStore& handle = t % 2 ? second : store;
            // Every thread sends every bucket: each must count once in all.
            for (int bucket = 0; bucket < 200; ++bucket)
                handle.Record(kTwo, bucket % 4 ? "complete" : "error", (bucket + t * 50) % 200, kNoon);
        });
    for (std::thread& thread : threads)
        thread.join();
    const ReportStore::Totals totals = store.TotalsOf(kTwo);
    EXPECT_EQ(totals.Counted(), 200);
}

TEST(ReportStoreTest, AFileThatIsNoDatabaseIsAClearErrorAndLeftAsItWas)
{
    TempDir dir;
    const std::string garbage(4096, 'x');
    const auto file = dir.WriteFile("reports.sqlite", garbage);
    try
    {
        ReportStore store(file);
        ADD_FAILURE() << "opened a file that is no database";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("report database"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Korvane::Test::ReadFile(file), garbage);
}
