#pragma once

#include "resourcesserver/ServerContext.h"

#include <string>
#include <vector>

namespace Korvane::Releases
{
// Answers one resources request: the "resources" array with one entry per
// known id, taken from the affinity's channel or, where that channel has no
// such product, from the default channel. Costs a lookup per id in the
// context's index, whatever the number of products.
class ResourcesQuery
{
public:
    explicit ResourcesQuery(ServerContext& context);

    std::string Answer(const std::string& type, const std::vector<std::string>& ids, const std::string& affinity);

private:
    ServerContext& context;
};
} // namespace Korvane::Releases
