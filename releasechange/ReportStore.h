#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Korvane::Releases
{
// The counted install reports of a releases folder, in an SQLite database
// (WAL mode) beside the channels: per product, channel, version, outcome and
// hour, then per day once an hour is older than the retention. A report
// counts once per machine and release: by the machine's pseudonym where the
// report carries one and the release is in partial rollout, else once per
// bucket, so the size is bounded by the machines in partial rollouts (and
// those kept for the retention at most) and the buckets and versions
// published, never by the reports received. Each sender (SenderKey) weighs at
// most a given number of counted reports of a release. Safe to use from
// several threads; several processes may share the file.
class ReportStore
{
public:
    static constexpr int kRetentionDays = 14;

    struct Release
    {
        std::string type;
        std::string sku;
        std::string channel;
        std::string version;
    };
    struct Totals
    {
        int64_t complete = 0;
        int64_t failed = 0;
        int64_t Counted() const { return complete + failed; }
    };
    // One hour (or, once folded, one day) of one version's counts.
    struct Period
    {
        std::string version;
        int64_t start = 0; // UTC seconds
        Totals totals;
    };

    // Opens or creates the file. Throws std::runtime_error when it cannot.
    explicit ReportStore(const boost::filesystem::path& file, int retentionDays = kRetentionDays);
    ~ReportStore();
    ReportStore(const ReportStore&) = delete;
    ReportStore& operator=(const ReportStore&) = delete;

    static boost::filesystem::path FileIn(const boost::filesystem::path& releasesRoot);

    // Counts the report unless that bucket has already been counted for the
    // release; returns whether it was. outcome: "complete" or a failure.
    bool Record(const Release& release, const std::string& outcome, int bucket, int64_t atSeconds);
    struct Report
    {
        Release release;
        std::string outcome;
        int bucket = 0;
        int64_t atSeconds = 0;
        // Both only while the release is in partial rollout (empty: not).
        std::string machine; // the pseudonym, 16 hex digits: counted once per machine instead of per bucket
        std::string sender;  // SenderKey: at most perSender counted reports of the release
    };
    enum class Result
    {
        Counted,
        Repeated, // that machine (or bucket) was counted already
        Bounded,  // its sender has as many counted as it may
    };
    // Many reports in one transaction; what became of each.
    std::vector<Result> RecordAll(const std::vector<Report>& reports, int perSender = kDefaultPerSender);
    static constexpr int kDefaultPerSender = 4;
    // Drops the pseudonyms and senders kept for a release: it is no longer
    // in partial rollout, and its reports count once per bucket again.
    void Forget(const Release& release);
    // The releases whose pseudonyms or senders are kept.
    std::vector<Release> Guarded();
    Totals TotalsOf(const Release& release);
    // The product's hours from sinceSeconds on, every version, oldest first.
    std::vector<Period> HoursOf(const std::string& type, const std::string& sku, const std::string& channel,
                                int64_t sinceSeconds);
    // Folds the hours older than the retention at nowSeconds into days.
    void Fold(int64_t nowSeconds);
    // Rows kept in all tables, for the storage bound.
    int64_t Rows();

private:
    void Close();
    void Execute(const char* sql);
    sqlite3_stmt* Prepare(const char* sql);
    void Check(int result, const char* what);
    void FoldLocked(int64_t nowSeconds);
    int64_t ReleaseId(const Release& release);
    Result Count(const Report& report, int perSender);

    std::mutex guard;
    sqlite3* db = nullptr;
    int retentionDays;
    int64_t lastFoldHour = -1;
    sqlite3_stmt* insertSeen = nullptr;
    sqlite3_stmt* addHour = nullptr;
    sqlite3_stmt* addTotal = nullptr;
    sqlite3_stmt* selectTotals = nullptr;
    sqlite3_stmt* selectHours = nullptr;
    sqlite3_stmt* insertRelease = nullptr;
    sqlite3_stmt* selectRelease = nullptr;
    sqlite3_stmt* insertMachine = nullptr;
    sqlite3_stmt* deleteMachine = nullptr;
    sqlite3_stmt* deleteSeen = nullptr;
    sqlite3_stmt* selectSender = nullptr;
    sqlite3_stmt* addSender = nullptr;
    std::map<std::string, int64_t> releaseIds;
};
} // namespace Korvane::Releases
