#pragma once

#include "releasefolder/CommandLineOptions.h"
#include "releasefolder/RolloutPlan.h"

#include <set>
#include <string>

namespace Korvane::Releases
{
// The rollout words of publish-release:
//   --rollout P                           a fixed share, 1 to 100 percent
//   --rollout-schedule 1,10,50,100 --rollout-step 24h
//                                         a share that grows one step per interval
//   --halt [--reason TEXT]                nobody gets it: everyone gets the previous release
class RolloutOptions
{
public:
    static const std::set<std::string> kValueOptions;
    static const std::set<std::string> kFlags;

    // Whether any rollout word was given.
    static bool Given(const CommandLineOptions& options);
    // The plan the words ask for; everyone when none was given. A halt is
    // refused unless allowHalt (a new release cannot start halted). Throws
    // std::invalid_argument with a message that names the option.
    static RolloutPlan Plan(const CommandLineOptions& options, bool allowHalt);
};
} // namespace Korvane::Releases
