#pragma once

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Korvane::Releases
{
// When a release in partial rollout stops by itself: once at least `after`
// installs of it have been counted and more than `abovePercent` of them
// failed. Kept in the release record as "halt_rule"; a record without one
// never halts by itself.
class HaltRule
{
public:
    static constexpr double kDefaultAbovePercent = 5;
    static constexpr int64_t kDefaultAfter = 50;

    HaltRule() = default;
    HaltRule(double abovePercent, int64_t after);

    double AbovePercent() const { return abovePercent; }
    int64_t After() const { return after; }

    bool Triggered(int64_t counted, int64_t failed) const;
    // What the record keeps as the halt's reason.
    std::string Reason(int64_t counted, int64_t failed) const;

    Poco::JSON::Object::Ptr ToObject() const;
    // Throws std::runtime_error for a "halt_rule" member that is not a rule.
    static HaltRule FromObject(const Poco::JSON::Object::Ptr& object);

    // The rule publish-release's --halt-above and --halt-after ask for (each
    // may be empty: its default); "off" for either turns the rule off
    // (nothing). Throws std::invalid_argument naming the option.
    static std::optional<HaltRule> FromOptions(const std::string& above, const std::string& after);

private:
    double abovePercent = kDefaultAbovePercent;
    int64_t after = kDefaultAfter;
};
} // namespace Korvane::Releases
