// The report database on a real file: one count per bucket and version,
// hours folded into days, a size bounded by buckets, and threads at once.
#include "releasechange/ReportStore.h"
#include "tests/support/TempDir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdio>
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

TEST(ReportStoreTest, InPartialRolloutEachMachineCountsOnceAndEachSenderAtMostItsShare)
{
    TempDir dir;
    ReportStore store(ReportStore::FileIn(dir.path()));
    using Result = ReportStore::Result;
    const auto report = [&](const std::string& machine, const std::string& sender, int bucket = 7) {
        return ReportStore::Report{kTwo, "error", bucket, kNoon, machine, sender};
    };
    const std::string one("\x0a\x00\x00\x01", 4);
    const std::string two("\x0a\x00\x00\x02", 4);
    // Two machines of one bucket are two; the same machine again is a repeat,
    // also from a sender that weighs all it may.
    const std::vector<Result> results = store.RecordAll(
        {report("00000000000000a1", one), report("00000000000000a2", one), report("00000000000000a1", one),
         report("00000000000000a3", one), report("00000000000000a4", one), report("00000000000000a5", one),
         report("00000000000000a1", one), report("00000000000000a5", two), report("00000000000000a6", two),
         report("", two, 9), report("", two, 9)},
        4);
    EXPECT_EQ(results, (std::vector<Result>{Result::Counted, Result::Counted, Result::Repeated, Result::Counted,
                                            Result::Counted, Result::Bounded, Result::Repeated, Result::Counted,
                                            Result::Counted, Result::Counted, Result::Repeated}));
    EXPECT_EQ(store.TotalsOf(kTwo).failed, 7);
    // A flood of distinct pseudonyms from one sender weighs no more, and keeps no rows.
    const int64_t rows = store.Rows();
    std::vector<ReportStore::Report> flood;
    for (int i = 0; i < 1000; ++i)
    {
        char machine[17];
        std::snprintf(machine, sizeof machine, "%016x", 0x1000 + i);
        flood.push_back(report(machine, one, i % 1000));
    }
    for (const Result result : store.RecordAll(flood, 4))
        EXPECT_EQ(result, Result::Bounded);
    EXPECT_EQ(store.Rows(), rows);
    EXPECT_EQ(store.TotalsOf(kTwo).failed, 7);

    // Forgotten once settled: the counts stay, the pseudonyms and senders go.
    ASSERT_EQ(store.Guarded().size(), 1u);
    EXPECT_EQ(store.Guarded().front().version, "2.0");
    store.Forget(kTwo);
    EXPECT_TRUE(store.Guarded().empty());
    EXPECT_EQ(store.TotalsOf(kTwo).failed, 7);
    EXPECT_EQ(store.RecordAll({report("00000000000000a1", one)}, 4).front(), Result::Counted);
}

TEST(ReportStoreTest, PseudonymsAndSendersAreKeptForTheRetentionAtMost)
{
    TempDir dir;
    ReportStore store(ReportStore::FileIn(dir.path()), 2);
    const std::string sender("\x0a\x00\x00\x01", 4);
    store.RecordAll({{kTwo, "error", 1, kNoon, "00000000000000b1", sender}}, 4);
    store.Fold(kNoon + 86400);
    EXPECT_EQ(store.Guarded().size(), 1u);
    store.Fold(kNoon + 3 * 86400);
    EXPECT_TRUE(store.Guarded().empty());
    EXPECT_EQ(store.TotalsOf(kTwo).failed, 1);
}

TEST(ReportStoreTest, ADatabaseOfEarlierBuildsOpensAndKeepsItsCounts)
{
    TempDir dir;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ReportStore::FileIn(dir.path()).c_str(), &db), SQLITE_OK);
    // The tables as the earlier builds made them, with one counted report.
    ASSERT_EQ(sqlite3_exec(db, R"(
CREATE TABLE seen(type TEXT NOT NULL, sku TEXT NOT NULL, channel TEXT NOT NULL, version TEXT NOT NULL,
  bucket INTEGER NOT NULL, PRIMARY KEY(type, sku, channel, version, bucket)) WITHOUT ROWID;
CREATE TABLE hours(type TEXT NOT NULL, sku TEXT NOT NULL, channel TEXT NOT NULL, version TEXT NOT NULL,
  outcome TEXT NOT NULL, hour INTEGER NOT NULL, count INTEGER NOT NULL,
  PRIMARY KEY(type, sku, channel, hour, version, outcome)) WITHOUT ROWID;
CREATE TABLE days(type TEXT NOT NULL, sku TEXT NOT NULL, channel TEXT NOT NULL, version TEXT NOT NULL,
  outcome TEXT NOT NULL, day INTEGER NOT NULL, count INTEGER NOT NULL,
  PRIMARY KEY(type, sku, channel, day, version, outcome)) WITHOUT ROWID;
CREATE TABLE totals(type TEXT NOT NULL, sku TEXT NOT NULL, channel TEXT NOT NULL, version TEXT NOT NULL,
  outcome TEXT NOT NULL, count INTEGER NOT NULL, PRIMARY KEY(type, sku, channel, version, outcome)) WITHOUT ROWID;
INSERT INTO seen VALUES('soft', 'demo', 'stable', '2.0', 7);
INSERT INTO totals VALUES('soft', 'demo', 'stable', '2.0', 'error', 1);
)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ReportStore store(ReportStore::FileIn(dir.path()));
    EXPECT_EQ(store.TotalsOf(kTwo).failed, 1);
    EXPECT_FALSE(store.Record(kTwo, "error", 7, kNoon));
    EXPECT_EQ(store.RecordAll({{kTwo, "error", 7, kNoon, "00000000000000c1", std::string("\x0a\x00\x00\x01", 4)}})
                  .front(),
              ReportStore::Result::Counted);
    EXPECT_EQ(store.TotalsOf(kTwo).failed, 2);
}
