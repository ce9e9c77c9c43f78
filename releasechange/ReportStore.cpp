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
CREATE TABLE IF NOT EXISTS releases(id INTEGER PRIMARY KEY, type TEXT NOT NULL, sku TEXT NOT NULL,
  channel TEXT NOT NULL, version TEXT NOT NULL, UNIQUE(type, sku, channel, version));
CREATE TABLE IF NOT EXISTS machines(release INTEGER NOT NULL, machine INTEGER NOT NULL, day INTEGER NOT NULL,
  PRIMARY KEY(release, machine)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS senders(release INTEGER NOT NULL, sender BLOB NOT NULL, count INTEGER NOT NULL,
  day INTEGER NOT NULL, PRIMARY KEY(release, sender)) WITHOUT ROWID;
)";

// The pseudonym's 64 bits as SQLite's integer (its 8 bytes, no text).
int64_t MachineNumber(const std::string& hex)
{
    uint64_t number = 0;
    for (const char digit : hex)
        number = (number << 4) | static_cast<uint64_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
    return static_cast<int64_t>(number);
}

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
        insertRelease = Prepare("INSERT OR IGNORE INTO releases(type, sku, channel, version) VALUES(?1, ?2, ?3, ?4)");
        selectRelease =
            Prepare("SELECT id FROM releases WHERE type = ?1 AND sku = ?2 AND channel = ?3 AND version = ?4");
        insertMachine = Prepare("INSERT OR IGNORE INTO machines VALUES(?1, ?2, ?3)");
        deleteMachine = Prepare("DELETE FROM machines WHERE release = ?1 AND machine = ?2");
        deleteSeen = Prepare("DELETE FROM seen WHERE type = ?1 AND sku = ?2 AND channel = ?3 AND version = ?4 "
                             "AND bucket = ?5");
        selectSender = Prepare("SELECT count FROM senders WHERE release = ?1 AND sender = ?2");
        addSender = Prepare("INSERT INTO senders VALUES(?1, ?2, 1, ?3) ON CONFLICT DO UPDATE SET count = count + 1");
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
    for (sqlite3_stmt* statement : {insertSeen, addHour, addTotal, selectTotals, selectHours, insertRelease,
                                    selectRelease, insertMachine, deleteMachine, deleteSeen, selectSender, addSender})
        sqlite3_finalize(statement);
    insertSeen = addHour = addTotal = selectTotals = selectHours = nullptr;
    insertRelease = selectRelease = insertMachine = deleteMachine = deleteSeen = selectSender = addSender = nullptr;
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
    return RecordAll({{release, outcome, bucket, atSeconds, {}, {}}}).front() == Result::Counted;
}

int64_t ReportStore::ReleaseId(const Release& release)
{
    const std::string key = release.type + '\n' + release.sku + '\n' + release.channel + '\n' + release.version;
    const auto known = releaseIds.find(key);
    if (known != releaseIds.end())
        return known->second;
    {
        const Reset reset{insertRelease};
        BindRelease(insertRelease, release);
        Check(sqlite3_step(insertRelease), "releases");
    }
    const Reset reset{selectRelease};
    BindRelease(selectRelease, release);
    if (sqlite3_step(selectRelease) != SQLITE_ROW)
        throw std::runtime_error("report database: a release has no number");
    const int64_t id = sqlite3_column_int64(selectRelease, 0);
    releaseIds.emplace(key, id);
    return id;
}

ReportStore::Result ReportStore::Count(const Report& report, int perSender)
{
    const int64_t day = report.atSeconds / kDay;
    const int64_t id = report.machine.empty() && report.sender.empty() ? 0 : ReleaseId(report.release);
    // Taken first, so that a repeat is a repeat whoever sent it; given back
    // when the sender weighs all it may.
    sqlite3_stmt* const take = report.machine.empty() ? insertSeen : insertMachine;
    sqlite3_stmt* const giveBack = report.machine.empty() ? deleteSeen : deleteMachine;
    const auto bind = [&](sqlite3_stmt* statement) {
        if (report.machine.empty())
        {
            BindRelease(statement, report.release);
            sqlite3_bind_int(statement, 5, report.bucket);
        }
        else
        {
            sqlite3_bind_int64(statement, 1, id);
            sqlite3_bind_int64(statement, 2, MachineNumber(report.machine));
        }
    };
    {
        const Reset reset{take};
        bind(take);
        if (!report.machine.empty())
            sqlite3_bind_int64(take, 3, day);
        Check(sqlite3_step(take), "seen");
        if (sqlite3_changes(db) != 1)
            return Result::Repeated;
    }
    if (report.sender.empty())
        return Result::Counted;
    const auto bindSender = [&](sqlite3_stmt* statement) {
        sqlite3_bind_int64(statement, 1, id);
        sqlite3_bind_blob(statement, 2, report.sender.data(), static_cast<int>(report.sender.size()),
                          SQLITE_TRANSIENT);
    };
    {
        const Reset reset{selectSender};
        bindSender(selectSender);
        const int result = sqlite3_step(selectSender);
        Check(result, "senders");
        if (result == SQLITE_ROW && sqlite3_column_int64(selectSender, 0) >= perSender)
        {
            const Reset giveBackReset{giveBack};
            bind(giveBack);
            Check(sqlite3_step(giveBack), "seen");
            return Result::Bounded;
        }
    }
    const Reset reset{addSender};
    bindSender(addSender);
    sqlite3_bind_int64(addSender, 3, day);
    Check(sqlite3_step(addSender), "senders");
    return Result::Counted;
}

std::vector<ReportStore::Result> ReportStore::RecordAll(const std::vector<Report>& reports, int perSender)
{
    const std::lock_guard<std::mutex> lock(guard);
    std::vector<Result> results;
    if (reports.empty())
        return results;
    const int64_t now = reports.back().atSeconds;
    if (now / kHour != lastFoldHour)
        FoldLocked(now);
    Execute("BEGIN IMMEDIATE");
    try
    {
        for (const Report& report : reports)
        {
            results.push_back(Count(report, perSender));
            if (results.back() != Result::Counted)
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
        return results;
    }
    catch (...)
    {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void ReportStore::Forget(const Release& release)
{
    const std::lock_guard<std::mutex> lock(guard);
    const std::string id = std::to_string(ReleaseId(release));
    Execute("BEGIN IMMEDIATE");
    try
    {
        Execute(("DELETE FROM machines WHERE release = " + id).c_str());
        Execute(("DELETE FROM senders WHERE release = " + id).c_str());
        Execute("COMMIT");
    }
    catch (...)
    {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<ReportStore::Release> ReportStore::Guarded()
{
    const std::lock_guard<std::mutex> lock(guard);
    sqlite3_stmt* select = Prepare("SELECT type, sku, channel, version FROM releases WHERE "
                                   "EXISTS(SELECT 1 FROM machines WHERE release = id) OR "
                                   "EXISTS(SELECT 1 FROM senders WHERE release = id)");
    std::vector<Release> releases;
    int result;
    while ((result = sqlite3_step(select)) == SQLITE_ROW)
        releases.push_back({Column(select, 0), Column(select, 1), Column(select, 2), Column(select, 3)});
    sqlite3_finalize(select);
    Check(result, "releases");
    return releases;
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
        // Pseudonyms and senders are kept for the retention at most.
        const std::string day = std::to_string(before / kDay);
        Execute(("DELETE FROM machines WHERE day < " + day).c_str());
        Execute(("DELETE FROM senders WHERE day < " + day).c_str());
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
                                  "(SELECT COUNT(*) FROM days) + (SELECT COUNT(*) FROM totals) + "
                                  "(SELECT COUNT(*) FROM releases) + (SELECT COUNT(*) FROM machines) + "
                                  "(SELECT COUNT(*) FROM senders)");
    int64_t rows = 0;
    if (sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    return rows;
}
} // namespace Korvane::Releases
