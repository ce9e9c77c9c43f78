#pragma once

#include "releasefolder/ReleaseFolder.h"
#include "releasefolder/ReleaseSigningKey.h"
#include "releasefolder/RolloutPlan.h"

#include <Poco/Timestamp.h>

#include <functional>
#include <string>

namespace Korvane::Releases
{
// Changes who gets a product's current release, in one atomic record write.
class RolloutChange
{
public:
    explicit RolloutChange(const ReleaseFolder& folder);

    // Gives the current release the plan; returns the record as stored.
    // Throws std::runtime_error when there is no release, or when the plan
    // leaves machines out and the release it replaced cannot serve them.
    // amend, when given, changes the record further before it is stored; with
    // signingKey a signed release's new plan is signed too.
    ReleaseRecord Apply(const std::string& channel, const std::string& sku, const RolloutPlan& plan,
                        const ReleaseSigningKey* signingKey = nullptr,
                        const std::function<void(ReleaseRecord&)>& amend = {}) const;

    // The release that machines outside a new release's share get: the
    // current one if it reaches everyone now, else what it was itself
    // withheld in favour of. May be null.
    static std::shared_ptr<ReleaseRecord> PreviousFor(const ReleaseRecord* current, const Poco::Timestamp& now);
    // Throws std::runtime_error unless the plan can be served: everyone, or
    // a previous release whose installer is in the folder.
    static void RequireFallback(const ReleaseFolder& folder, const ReleaseRecord& record);

private:
    const ReleaseFolder& folder;
};
} // namespace Korvane::Releases
