#pragma once

#include <Poco/JSON/Object.h>
#include <Poco/Timestamp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// Which share of a product's users gets a release: all of them (the default),
// a fixed percentage, a schedule of percentages that grows one step per
// interval from the release's publish time, or none (halted: everyone gets
// the release it replaced). Kept in the release record as "rollout"; a record
// without one goes to everyone.
class RolloutPlan
{
public:
    RolloutPlan() = default;
    static RolloutPlan Fixed(int percent);
    static RolloutPlan Scheduled(std::vector<int> percents, int64_t stepSeconds);
    // reason: why (a person's words, or what an automatic halt measured);
    // at: ISO 8601 UTC time of the halt; shareBefore: the share it ended
    // (0: not known), whose machines may still report their installs.
    static RolloutPlan Halted(const std::string& reason, const std::string& at, int shareBefore = 0);

    // Everyone, now and later: nothing to keep in the record.
    bool IsFull() const { return !halted && schedule.empty() && percent == 100; }
    bool IsHalted() const { return halted; }
    const std::string& HaltReason() const { return haltReason; }
    const std::string& HaltedAt() const { return haltedAt; }
    int ShareBeforeHalt() const { return shareBeforeHalt; }
    const std::vector<int>& Schedule() const { return schedule; }
    int64_t StepSeconds() const { return stepSeconds; }

    // The share in percent (0 when halted) at now, for a release published
    // at published (ISO 8601, as the record keeps it). A schedule whose
    // publish time cannot be read stays at its first step.
    int ShareAt(const std::string& published, const Poco::Timestamp& now) const;
    // When a schedule next raises the share; nothing once it is done.
    std::optional<Poco::Timestamp> NextStep(const std::string& published, const Poco::Timestamp& now) const;

    Poco::JSON::Object::Ptr ToObject() const;
    // Throws std::runtime_error for a "rollout" member that is not a plan.
    static RolloutPlan FromObject(const Poco::JSON::Object::Ptr& object);

    // Command-line values. Each throws std::invalid_argument with a message
    // that names the option.
    static int ParsePercent(const std::string& option, const std::string& text);
    static std::vector<int> ParseSchedule(const std::string& option, const std::string& text);
    // A positive whole number of seconds ("90s", "30m", "24h", "7d", or
    // bare digits for seconds).
    static int64_t ParseDuration(const std::string& option, const std::string& text);

private:
    int percent = 100;
    std::vector<int> schedule;
    int64_t stepSeconds = 0;
    bool halted = false;
    std::string haltReason;
    std::string haltedAt;
    int shareBeforeHalt = 0;
};
} // namespace Korvane::Releases
