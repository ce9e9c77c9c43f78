#include "publishrelease/RolloutOptions.h"

#include "releasefolder/Utf8Text.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <stdexcept>

namespace Korvane::Releases
{
const std::set<std::string> RolloutOptions::kValueOptions{"rollout", "rollout-schedule", "rollout-step", "reason"};
const std::set<std::string> RolloutOptions::kFlags{"halt"};

bool RolloutOptions::Given(const CommandLineOptions& options)
{
    for (const auto* names : {&kValueOptions, &kFlags})
        for (const std::string& name : *names)
            if (options.Has(name))
                return true;
    return false;
}

RolloutPlan RolloutOptions::Plan(const CommandLineOptions& options, bool allowHalt)
{
    const bool fixed = options.Has("rollout");
    const bool scheduled = options.Has("rollout-schedule");
    if (options.Has("halt"))
    {
        if (!allowHalt)
            throw std::invalid_argument("--halt stops a published release: publish it first, then halt it");
        if (fixed || scheduled || options.Has("rollout-step"))
            throw std::invalid_argument("--halt cannot go with --rollout, --rollout-schedule or --rollout-step");
        const std::string reason = options.Value("reason", "halted with publish-release --halt");
        if (reason.empty() || !IsUtf8(reason))
            throw std::invalid_argument("--reason must be UTF-8 text, not empty");
        return RolloutPlan::Halted(reason, Poco::DateTimeFormatter::format(Poco::Timestamp(),
                                                                           Poco::DateTimeFormat::ISO8601_FORMAT));
    }
    if (options.Has("reason"))
        throw std::invalid_argument("--reason goes with --halt only");
    if (fixed && scheduled)
        throw std::invalid_argument("--rollout sets a fixed share; it cannot go with --rollout-schedule");
    if (scheduled != options.Has("rollout-step"))
        throw std::invalid_argument(scheduled ? "--rollout-schedule needs --rollout-step (for example 24h)"
                                              : "--rollout-step goes with --rollout-schedule");
    if (fixed)
        return RolloutPlan::Fixed(RolloutPlan::ParsePercent("rollout", options.Value("rollout")));
    if (scheduled)
        return RolloutPlan::Scheduled(RolloutPlan::ParseSchedule("rollout-schedule", options.Value("rollout-schedule")),
                                      RolloutPlan::ParseDuration("rollout-step", options.Value("rollout-step")));
    return RolloutPlan();
}
} // namespace Korvane::Releases
