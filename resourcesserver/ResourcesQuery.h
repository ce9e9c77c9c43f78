#pragma once

#include "resourcesserver/ServerContext.h"

#include <optional>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// Answers one resources request: the "resources" array with one entry per
// known id, taken from the affinity's channel or, where that channel has no
// such product, from the default channel; a product in a partial rollout
// answers with the release the bucket falls in (RolloutChoice). Costs a lookup per id in the
// context's index, whatever the number of products.
class ResourcesQuery
{
public:
    explicit ResourcesQuery(ServerContext& context);

    std::string Answer(const std::string& type, const std::vector<std::string>& ids, const std::string& affinity,
                       std::optional<int> bucket = std::nullopt);

private:
    ServerContext& context;
};
} // namespace Korvane::Releases
