#pragma once

#include "releasefolder/ReleaseRecord.h"
#include "resourcesserver/ServerContext.h"

#include <Poco/JSON/Object.h>

#include <optional>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// Answers one resources request: the "resources" array with one entry per
// known id, taken from the affinity's channel or, where that channel has no
// such product, from the default channel; a product in a partial rollout
// answers with the release the bucket falls in (RolloutChoice), and carries
// the release in rollout with its signed plan beside it (SignedRollout). Costs a lookup per id in the
// context's index, whatever the number of products.
class ResourcesQuery
{
public:
    explicit ResourcesQuery(ServerContext& context);

    std::string Answer(const std::string& type, const std::vector<std::string>& ids, const std::string& affinity,
                       std::optional<int> bucket = std::nullopt);

private:
    // The release's answer entry; null, logged, when its installer is missing.
    Poco::JSON::Object::Ptr EntryOf(const ReleaseRecord& record);

    ServerContext& context;
};
} // namespace Korvane::Releases
