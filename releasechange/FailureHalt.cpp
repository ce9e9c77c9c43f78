#include "releasechange/FailureHalt.h"

#include "releasechange/ProductLock.h"
#include "releasechange/RolloutChange.h"
#include "releasefolder/SafeName.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>

#include <boost/filesystem/operations.hpp>

#include <mutex>

namespace Korvane::Releases
{
bool FailureHalt::Apply(const ReleaseFolder& folder, const std::string& channel, const std::string& sku,
                        const std::string& version, const std::string& reason, const Poco::Timestamp& now)
{
    if (!IsSafeName(channel) || !IsSafeName(sku) || !boost::filesystem::exists(folder.RecordPath(channel, sku)))
        return false;
    // The record lock keeps other processes out; threads of this one share it.
    static std::mutex threads;
    const std::lock_guard<std::mutex> inProcess(threads);
    ProductLock lock(folder.ProductFolder(channel, sku));
    folder.RemoveStrayRecordWrites(channel, sku);
    std::optional<ReleaseRecord> record = folder.Load(channel, sku);
    if (!record || record->version != version || record->rollout.IsHalted() ||
        record->rollout.ShareAt(record->published, now) >= 100)
        return false;
    record->rollout =
        RolloutPlan::Halted(reason, Poco::DateTimeFormatter::format(now, Poco::DateTimeFormat::ISO8601_FORMAT),
                            record->rollout.ShareAt(record->published, now));
    try
    {
        RolloutChange::RequireFallback(folder, *record);
    }
    catch (const std::runtime_error&)
    {
        return false;
    }
    folder.Store(*record);
    return true;
}
} // namespace Korvane::Releases
