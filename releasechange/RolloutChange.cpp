#include "releasechange/RolloutChange.h"

#include "releasechange/ProductLock.h"
#include "releasefolder/SafeName.h"
#include "releasefolder/SignedRollout.h"

#include <boost/filesystem/operations.hpp>

#include <stdexcept>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
RolloutChange::RolloutChange(const ReleaseFolder& folder) : folder(folder) {}

std::shared_ptr<ReleaseRecord> RolloutChange::PreviousFor(const ReleaseRecord* current, const Poco::Timestamp& now)
{
    if (!current)
        return nullptr;
    std::shared_ptr<ReleaseRecord> previous;
    if (current->rollout.ShareAt(current->published, now) >= 100)
        previous = std::make_shared<ReleaseRecord>(*current);
    else if (current->previous)
        previous = std::make_shared<ReleaseRecord>(*current->previous);
    if (previous)
    {
        previous->previous.reset();
        previous->rollout = RolloutPlan();
    }
    return previous;
}

void RolloutChange::RequireFallback(const ReleaseFolder& folder, const ReleaseRecord& record)
{
    if (record.rollout.IsFull())
        return;
    if (!record.previous)
        throw std::runtime_error("no previous release of " + record.sku + " on " + record.channel +
                                 " for the machines outside the rollout; publish it to everyone (--rollout 100)");
    if (!fs::is_regular_file(folder.InstallerFile(record.previous->installer)))
        throw std::runtime_error("the previous installer " + record.previous->installer +
                                 ", for the machines outside the rollout, is missing");
}

ReleaseRecord RolloutChange::Apply(const std::string& channel, const std::string& sku, const RolloutPlan& plan,
                                   const ReleaseSigningKey* signingKey,
                                   const std::function<void(ReleaseRecord&)>& amend) const
{
    // A mistyped SKU or channel must leave no folder behind.
    if (!IsSafeName(channel) || !IsSafeName(sku) || !fs::exists(folder.RecordPath(channel, sku)))
        throw std::runtime_error("no release of " + sku + " on " + channel);
    ProductLock lock(folder.ProductFolder(channel, sku));
    folder.RemoveStrayRecordWrites(channel, sku);
    std::optional<ReleaseRecord> record = folder.Load(channel, sku);
    if (!record)
        throw std::runtime_error("no release of " + sku + " on " + channel);
    record->rollout = plan;
    RequireFallback(folder, *record);
    if (amend)
        amend(*record);
    SignedRollout::Sign(*record, signingKey);
    folder.Store(*record);
    return *record;
}
} // namespace Korvane::Releases
