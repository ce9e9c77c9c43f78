#pragma once

#include "releasechange/InstallReport.h"
#include "releasechange/ReportStore.h"
#include "releasefolder/ReleaseFolder.h"

#include <Poco/Timestamp.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Korvane::Releases
{
// Takes install reports into the report database for the releases they name
// and halts a release in partial rollout whose halt rule its counts meet.
// The release is the one the resources request would have found: the
// affinity's channel where it has the product, else the default channel;
// its current version or the one it replaced. A report of the current
// version counts only from a bucket that was offered it (in the share at the
// time, or before the halt). While the release is in partial rollout, a
// report counts once per machine pseudonym, and each sender's address weighs
// at most perSender counted reports. Anything else is not counted.
class ReportIntake
{
public:
    // The current record of a product on a channel (by SKU), or null.
    using Lookup = std::function<std::shared_ptr<const ReleaseRecord>(const std::string& channel,
                                                                      const std::string& type, const std::string& sku)>;
    enum class Result
    {
        Rejected, // no such release
        Repeated, // that machine (or bucket) was counted for the release already
        Bounded,  // its sender weighs as much as it may already
        Counted,
    };

    // log gets one line per halt ("PROGRAM: halted SKU VERSION on CHANNEL: REASON").
    ReportIntake(const ReleaseFolder& folder, ReportStore& store, Lookup lookup, std::ostream& log,
                 std::string program, int perSender = ReportStore::kDefaultPerSender);

    // One report (publish-release --tally); the halt rule waits for HaltWhereDue.
    // at: when the report arrived.
    Result Take(const InstallReport& report, const Poco::Timestamp& at);
    // Many reports in one database transaction, the halt rule applied
    // after them (resources-server's writer).
    void TakeAll(const std::vector<std::pair<InstallReport, Poco::Timestamp>>& reports);
    // Applies the halt rule to the current release of every product as the
    // counts stand (publish-release --tally, after reading its logs).
    int HaltWhereDue(const Poco::Timestamp& now);
    // --reports-per-address K: a whole number from 1 to 1000. Throws
    // std::invalid_argument with a message for the user.
    static int ParsePerSender(const std::string& text);

    // Drops the pseudonyms and senders of releases no longer in partial
    // rollout (or no longer current).
    void ForgetSettled(const Poco::Timestamp& now);

private:
    bool HaltIfDue(const ReleaseRecord& record, const Poco::Timestamp& now);
    // The record a report names, and whether it names its current version; null: none.
    std::shared_ptr<const ReleaseRecord> Resolve(const InstallReport& report, bool& current) const;
    // What the store is to count, or nothing when the report cannot be true.
    std::optional<ReportStore::Report> Counted(const InstallReport& report, const Poco::Timestamp& at,
                                               const ReleaseRecord& record, bool current) const;
    void ForgetSettledHourly(const Poco::Timestamp& now);

    const ReleaseFolder& folder;
    ReportStore& store;
    Lookup lookup;
    std::ostream& log;
    std::string program;
    int perSender;
    int64_t lastSweepHour = -1;
};
} // namespace Korvane::Releases
