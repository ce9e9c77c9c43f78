#include "releasechange/ReportIntake.h"

#include "releasechange/FailureHalt.h"
#include "releasechange/SenderKey.h"
#include "releasefolder/RolloutChoice.h"

#include <mutex>
#include <set>
#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
bool InPartialRollout(const ReleaseRecord& record, const Poco::Timestamp& at)
{
    return !record.rollout.IsHalted() && record.rollout.ShareAt(record.published, at) < 100;
}

// Whether the release was ever offered to the bucket by then: inside the
// share at that time, or, once halted, inside the share the halt ended (all
// of them when a halt does not say).
bool Offered(const ReleaseRecord& record, int bucket, const Poco::Timestamp& at)
{
    int share = record.rollout.ShareAt(record.published, at);
    if (record.rollout.IsHalted())
        share = record.rollout.ShareBeforeHalt() > 0 ? record.rollout.ShareBeforeHalt() : 100;
    return RolloutChoice::Served(record, share, bucket) == &record;
}
} // namespace

ReportIntake::ReportIntake(const ReleaseFolder& folder, ReportStore& store, Lookup lookup, std::ostream& log,
                           std::string program, int perSender)
    : folder(folder), store(store), lookup(std::move(lookup)), log(log), program(std::move(program)),
      perSender(perSender)
{
}

std::optional<ReportStore::Report> ReportIntake::Counted(const InstallReport& report, const Poco::Timestamp& at,
                                                         const ReleaseRecord& record, bool current) const
{
    ReportStore::Report counted{
        {record.type, record.sku, record.channel, report.version}, report.outcome, report.bucket, at.epochTime(), {}, {}};
    if (!current)
        return counted;
    if (!Offered(record, report.bucket, at))
        return std::nullopt;
    if (InPartialRollout(record, at))
    {
        // Where a halt is decided, one machine is one report and one host a few.
        counted.machine = report.machine;
        counted.sender = SenderKey::Of(report.source);
        if (counted.sender.empty())
            return std::nullopt;
    }
    return counted;
}

std::shared_ptr<const ReleaseRecord> ReportIntake::Resolve(const InstallReport& report, bool& current) const
{
    std::shared_ptr<const ReleaseRecord> record;
    if (!report.affinity.empty())
        record = lookup(report.affinity, report.type, report.sku);
    if (!record)
        record = lookup(kDefaultChannel, report.type, report.sku);
    if (!record || record->type != report.type)
        return nullptr;
    current = record->version == report.version;
    if (!current && !(record->previous && record->previous->version == report.version))
        return nullptr;
    return record;
}

void ReportIntake::TakeAll(const std::vector<std::pair<InstallReport, Poco::Timestamp>>& reports)
{
    std::vector<ReportStore::Report> known;
    std::vector<std::shared_ptr<const ReleaseRecord>> currents;
    for (const auto& [report, at] : reports)
    {
        bool current = false;
        const std::shared_ptr<const ReleaseRecord> record = Resolve(report, current);
        if (!record)
            continue;
        if (std::optional<ReportStore::Report> counted = Counted(report, at, *record, current))
        {
            known.push_back(std::move(*counted));
            currents.push_back(current ? record : nullptr);
        }
    }
    const std::vector<ReportStore::Result> results = store.RecordAll(known, perSender);
    std::set<std::string> checked;
    const Poco::Timestamp now;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (results[i] == ReportStore::Result::Counted && currents[i] &&
            checked.insert(currents[i]->channel + "/" + currents[i]->sku).second)
            HaltIfDue(*currents[i], now);
    ForgetSettledHourly(now);
}

ReportIntake::Result ReportIntake::Take(const InstallReport& report, const Poco::Timestamp& at)
{
    bool current = false;
    const std::shared_ptr<const ReleaseRecord> record = Resolve(report, current);
    if (!record)
        return Result::Rejected;
    const std::optional<ReportStore::Report> counted = Counted(report, at, *record, current);
    if (!counted)
        return Result::Rejected;
    switch (store.RecordAll({*counted}, perSender).front())
    {
    case ReportStore::Result::Repeated: return Result::Repeated;
    case ReportStore::Result::Bounded: return Result::Bounded;
    case ReportStore::Result::Counted: break;
    }
    return Result::Counted;
}

int ReportIntake::ParsePerSender(const std::string& text)
{
    const bool digits = !text.empty() && text.size() <= 4 && text.find_first_not_of("0123456789") == std::string::npos;
    const int value = digits ? std::stoi(text) : 0;
    if (value < 1 || value > 1000)
        throw std::invalid_argument("--reports-per-address '" + text +
                                    "' must be the counted reports one address may weigh per release, from 1 to 1000");
    return value;
}

void ReportIntake::ForgetSettledHourly(const Poco::Timestamp& now)
{
    const int64_t hour = now.epochTime() / 3600;
    if (hour == lastSweepHour)
        return;
    lastSweepHour = hour;
    ForgetSettled(now);
}

void ReportIntake::ForgetSettled(const Poco::Timestamp& now)
{
    for (const ReportStore::Release& release : store.Guarded())
    {
        const std::shared_ptr<const ReleaseRecord> record = lookup(release.channel, release.type, release.sku);
        if (!record || record->type != release.type || record->version != release.version ||
            !InPartialRollout(*record, now))
            store.Forget(release);
    }
}

bool ReportIntake::HaltIfDue(const ReleaseRecord& record, const Poco::Timestamp& now)
{
    if (!record.haltRule || record.rollout.IsHalted() || record.rollout.ShareAt(record.published, now) >= 100)
        return false;
    const ReportStore::Totals totals = store.TotalsOf({record.type, record.sku, record.channel, record.version});
    if (!record.haltRule->Triggered(totals.Counted(), totals.failed))
        return false;
    const std::string reason = record.haltRule->Reason(totals.Counted(), totals.failed);
    if (!FailureHalt::Apply(folder, record.channel, record.sku, record.version, reason, now))
        return false;
    store.Forget({record.type, record.sku, record.channel, record.version});
    static std::mutex lines;
    const std::lock_guard<std::mutex> lock(lines);
    log << program << ": halted " << record.sku << " " << record.version << " on " << record.channel << ": "
        << reason << std::endl;
    return true;
}

int ReportIntake::HaltWhereDue(const Poco::Timestamp& now)
{
    int halted = 0;
    for (const std::string& channel : folder.Channels())
        for (const std::string& sku : folder.Products(channel))
        {
            const std::optional<ReleaseRecord> record = folder.LoadOrReport(channel, sku, log, program);
            if (record && HaltIfDue(*record, now))
                ++halted;
        }
    ForgetSettled(now);
    return halted;
}
} // namespace Korvane::Releases
