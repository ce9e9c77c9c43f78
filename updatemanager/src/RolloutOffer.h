#pragma once

#include "updatemanager/src/verify/ReleaseVerifier.h"
#include "updatemanager/src/verify/RolloutStatement.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Korvane::UpdateManager
{
// The release in rollout that an answer entry may carry beside the release
// for every machine ("rollout": {"release": {...}, "plan": {...},
// "signature": "..."}), and the machine's choice between the two: the
// release in rollout when the machine's bucket is below the plan's share x 10
// at its own clock, else the entry itself. A plan that does not read, or,
// with release keys, whose signature does not verify, is ignored with one
// log line. Without release keys the plan is trusted as far as the unsigned
// entry beside it is: its signature is not looked at.
class RolloutOffer
{
public:
    // The plan of entry's "rollout" member for the product asked as sku;
    // nothing, with reason, when it is missing or unusable (reason stays
    // empty when the entry carries no rollout at all).
    static std::optional<RolloutStatement> Read(const boost::property_tree::ptree& entry, const std::string& sku,
                                                const ReleaseVerifier& verifier, std::string& reason);

    // The entry to take: entry itself or its release in rollout. now: seconds
    // since 1970 (UTC), from the machine's clock.
    static const boost::property_tree::ptree& Choose(const boost::property_tree::ptree& entry, const std::string& sku,
                                                     std::optional<int> bucket, const ReleaseVerifier& verifier,
                                                     int64_t now);
};
}
