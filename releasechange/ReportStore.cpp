#include "releasechange/ReportStore.h"

#include <sqlite3.h>

#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS seen(type TEXT NOT NULL, sku TEXT NOT NULL, channel TEXT NOT NULL,
  version TEXT NOT NULL, bucket INTEGER NOT NULL,
  PRIMARY KEY(type, sku, channel, version, bucket)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS hours(type TEXT NOT NULL, sku TEXT NOT NULL, channel TEXT NOT NULL,
  version TEXT NOT NULL, outcome TEXT NOT NULL, hour INTEGER NOT NULL, count INTEGER NOT NULL,
  PRIMARY KEY(type, sku, channel, hour, version, outcome)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS days(type TEXT NOT NULL, sku TEXT NOT NULL, channel TEXT NOT NULL,
  version TEXT NOT NULL, outcome TEXT NOT NULL, day INTEGER NOT NULL, count INTEGER NOT NULL,
  PRIMARY KEY(type, sku, channel, day, version, outcome)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS totals(type TEXT NOT NULL, sku TEXT NOT NULL, channel TEXT NOT NULL,
  version TEXT NOT NULL, outcome TEXT NOT NULL, count INTEGER NOT NULL,
  PRIMARY KEY(type, sku, channel, version, outcome)) WITHOUT ROWID;
)";

void Bind(sqlite3_stmt* statement, int index, const std::string& text)
{
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BindRelease(sqlite3_stmt* statement, const ReportStore::Release& release)
{
    Bind(statement, 1, release.type);
    Bind(statement, 2, release.sku);
    Bind(statement, 3, release.channel);
    Bind(statement, 4, release.version);
}

std::string Column(sqlite3_stmt* statement, int index)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index))) : std::string();
}

// Resets the statement however the step that used it ended.
struct Reset
{
    sqlite3_stmt* statement;
    ~Reset()
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

void AddOutcome(ReportStore::Totals& totals, const std::string& outcome, int64_t count)
{
    (outcome == "complete" ? totals.complete : totals.failed) += count;
}
} // namespace

ReportStore::ReportStore(const boost::filesystem::path& file, int retentionDays) : retentionDays(retentionDays)
{
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
    {
        const std::string problem = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open the report database " + file.string() + ": " + problem);
    }
    try
    {
        // Another process (publish-release --tally beside a running server)
        // may hold the write lock for a moment.
        sqlite3_busy_timeout(db, 5000);
        Execute("PRAGMA journal_mode=WAL");
        // A crash may lose the last reports, never the database; no fsync per report.
        Execute("PRAGMA synchronous=NORMAL");
        Execute(kSchema);
        insertSeen = Prepare("INSERT OR IGNORE INTO seen VALUES(?1, ?2, ?3, ?4, ?5)");
        addHour = Prepare("INSERT INTO hours VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1) "
                          "ON CONFLICT DO UPDATE SET count = count + 1");
        addTotal = Prepare("INSERT INTO totals VALUES(?1, ?2, ?3, ?4, ?5, 1) "
                           "ON CONFLICT DO UPDATE SET count = count + 1");
        selectTotals = Prepare("SELECT outcome, count FROM totals WHERE type = ?1 AND sku = ?2 AND channel = ?3 "
                               "AND version = ?4");
        selectHours = Prepare("SELECT version, hour, outcome, count FROM hours WHERE type = ?1 AND sku = ?2 "
                              "AND channel = ?3 AND hour >= ?4 ORDER BY hour, version");
    }
    catch (...)
    {
        Close();
        throw;
    }
}

ReportStore::~ReportStore()
{
    Close();
}

void ReportStore::Close()
{
    for (sqlite3_stmt* statement : {insertSeen, addHour, addTotal, selectTotals, selectHours})
        sqlite3_finalize(statement);
    insertSeen = addHour = addTotal = selectTotals = selectHours = nullptr;
    sqlite3_close(db);
    db = nullptr;
}

boost::filesystem::path ReportStore::FileIn(const boost::filesystem::path& releasesRoot)
{
    return releasesRoot / "reports.sqlite";
}

void ReportStore::Check(int result, const char* what)
{
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
        throw std::runtime_error(std::string("report database: ") + what + ": " + sqlite3_errmsg(db));
}

void ReportStore::Execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK)
    {
        const std::string problem = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw std::runtime_error("report database: " + problem);
    }
}

sqlite3_stmt* ReportStore::Prepare(const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), sql);
    return statement;
}

bool ReportStore::Record(const Release& release, const std::string& outcome, int bucket, int64_t atSeconds)
{
    return RecordAll({{release, outcome, bucket, atSeconds}}).front();
}

std::vector<bool> ReportStore::RecordAll(const std::vector<Report>& reports)
{
    const std::lock_guard<std::mutex> lock(guard);
    std::vector<bool> counted;
    if (reports.empty())
        return counted;
    const int64_t now = reports.back().atSeconds;
    if (now / kHour != lastFoldHour)
        FoldLocked(now);
    Execute("BEGIN IMMEDIATE");
    try
    {
        for (const Report& report : reports)
        {
            {
                const Reset reset{insertSeen};
                BindRelease(insertSeen, report.release);
                sqlite3_bind_int(insertSeen, 5, report.bucket);
                Check(sqlite3_step(insertSeen), "seen");
                counted.push_back(sqlite3_changes(db) == 1);
            }
            if (!counted.back())
                continue;
            const Reset hourReset{addHour};
            BindRelease(addHour, report.release);
            Bind(addHour, 5, report.outcome);
            sqlite3_bind_int64(addHour, 6, report.atSeconds / kHour * kHour);
            Check(sqlite3_step(addHour), "hours");
            const Reset totalReset{addTotal};
            BindRelease(addTotal, report.release);
            Bind(addTotal, 5, report.outcome);
            Check(sqlite3_step(addTotal), "totals");
        }
        Execute("COMMIT");
        return counted;
    }
    catch (...)
    {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

ReportStore::Totals ReportStore::TotalsOf(const Release& release)
{
    const std::lock_guard<std::mutex> lock(guard);
    const Reset reset{selectTotals};
    BindRelease(selectTotals, release);
    Totals totals;
    int result;
    while ((result = sqlite3_step(selectTotals)) == SQLITE_ROW)
        AddOutcome(totals, Column(selectTotals, 0), sqlite3_column_int64(selectTotals, 1));
    Check(result, "totals");
    return totals;
}

std::vector<ReportStore::Period> ReportStore::HoursOf(const std::string& type, const std::string& sku,
                                                      const std::string& channel, int64_t sinceSeconds)
{
    const std::lock_guard<std::mutex> lock(guard);
    const Reset reset{selectHours};
    BindRelease(selectHours, {type, sku, channel, ""});
    sqlite3_bind_int64(selectHours, 4, sinceSeconds / kHour * kHour);
    std::vector<Period> periods;
    int result;
    while ((result = sqlite3_step(selectHours)) == SQLITE_ROW)
    {
        const std::string version = Column(selectHours, 0);
        const int64_t start = sqlite3_column_int64(selectHours, 1);
        if (periods.empty() || periods.back().version != version || periods.back().start != start)
            periods.push_back({version, start, {}});
        AddOutcome(periods.back().totals, Column(selectHours, 2), sqlite3_column_int64(selectHours, 3));
    }
    Check(result, "hours");
    return periods;
}

void ReportStore::Fold(int64_t nowSeconds)
{
    const std::lock_guard<std::mutex> lock(guard);
    FoldLocked(nowSeconds);
}

void ReportStore::FoldLocked(int64_t nowSeconds)
{
    const int64_t before = (nowSeconds - int64_t{retentionDays} * kDay) / kDay * kDay;
    const std::string limit = std::to_string(before);
    Execute("BEGIN IMMEDIATE");
    try
    {
        Execute(("INSERT INTO days SELECT type, sku, channel, version, outcome, hour / 86400 * 86400, SUM(count) "
                 "FROM hours WHERE hour < " + limit +
                 " GROUP BY type, sku, channel, version, outcome, hour / 86400 * 86400 "
                 "ON CONFLICT DO UPDATE SET count = count + excluded.count")
                    .c_str());
        Execute(("DELETE FROM hours WHERE hour < " + limit).c_str());
        Execute("COMMIT");
    }
    catch (...)
    {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    lastFoldHour = nowSeconds / kHour;
}

int64_t ReportStore::Rows()
{
    const std::lock_guard<std::mutex> lock(guard);
    sqlite3_stmt* count = Prepare("SELECT (SELECT COUNT(*) FROM seen) + (SELECT COUNT(*) FROM hours) + "
                                  "(SELECT COUNT(*) FROM days) + (SELECT COUNT(*) FROM totals)");
    int64_t rows = 0;
    if (sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    return rows;
}
} // namespace Korvane::Releases
