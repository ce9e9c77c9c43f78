#pragma once

#include "releasefolder/ReleaseFolder.h"
#include "releasefolder/ReleaseSigningKey.h"
#include "releasefolder/RolloutPlan.h"

#include <ostream>
#include <string>

namespace Korvane::Releases
{
// publish-release --sku SKU --rollout P | --rollout-schedule ... | --halt:
// changes the current release's rollout and says in the maker's words what
// changed. A second halt keeps the first one's reason and time and writes
// nothing; a fixed share over a schedule says that it replaces it; a halt
// with nothing to give instead says so. With signingKey the new plan, and the
// step down to the release served around it, are signed. Returns the exit code.
class RolloutChangeCommand
{
public:
    static int Run(const ReleaseFolder& folder, const std::string& channel, const std::string& sku,
                   const RolloutPlan& plan, const ReleaseSigningKey* signingKey, std::ostream& out,
                   std::ostream& err);
};
} // namespace Korvane::Releases
