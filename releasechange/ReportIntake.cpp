#include "releasechange/ReportIntake.h"

#include "releasechange/FailureHalt.h"

#include <mutex>
#include <set>

namespace Korvane::Releases
{
ReportIntake::ReportIntake(const ReleaseFolder& folder, ReportStore& store, Lookup lookup, std::ostream& log,
                           std::string program)
    : folder(folder), store(store), lookup(std::move(lookup)), log(log), program(std::move(program))
{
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
        known.push_back({{record->type, record->sku, record->channel, report.version}, report.outcome, report.bucket,
                         at.epochTime()});
        currents.push_back(current ? record : nullptr);
    }
    const std::vector<bool> counted = store.RecordAll(known);
    std::set<std::string> checked;
    for (std::size_t i = 0; i < counted.size(); ++i)
        if (counted[i] && currents[i] && checked.insert(currents[i]->channel + "/" + currents[i]->sku).second)
            HaltIfDue(*currents[i], Poco::Timestamp());
}

ReportIntake::Result ReportIntake::Take(const InstallReport& report, const Poco::Timestamp& at)
{
    bool current = false;
    const std::shared_ptr<const ReleaseRecord> record = Resolve(report, current);
    if (!record)
        return Result::Rejected;
    const ReportStore::Release release{record->type, record->sku, record->channel, report.version};
    if (!store.Record(release, report.outcome, report.bucket, at.epochTime()))
        return Result::Repeated;
    return Result::Counted;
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
    return halted;
}
} // namespace Korvane::Releases
