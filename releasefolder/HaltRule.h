#pragma once

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Korvane::Releases
{
// When a release in partial rollout stops by itself: once at least `after`
// installs of it are counted and its failure share is above `abovePercent`
// with `confidencePercent` confidence. The test is the lower end of the
// Wilson score interval; since it is made again with every report, the
// confidence is held over all those looks (its error spent over each
// doubling of the count), so a release whose true share is below the
// threshold halts by chance in at most about 1 - confidence of rollouts.
// Kept in the release record as "halt_rule"; a record without one never
// halts by itself.
class HaltRule
{
public:
    static constexpr double kDefaultAbovePercent = 5;
    static constexpr int64_t kDefaultAfter = 5;
    static constexpr double kDefaultConfidencePercent = 95;

    HaltRule() = default;
    HaltRule(double abovePercent, int64_t after, double confidencePercent = kDefaultConfidencePercent);

    double AbovePercent() const { return abovePercent; }
    int64_t After() const { return after; }
    double ConfidencePercent() const { return confidencePercent; }

    bool Triggered(int64_t counted, int64_t failed) const;
    // The failure share (0 to 1) that counted installs with failed among them
    // are above with the rule's confidence at that count.
    double LowerBound(int64_t counted, int64_t failed) const;
    // What the record keeps as the halt's reason.
    std::string Reason(int64_t counted, int64_t failed) const;
    // The rule in the maker's words, for the status page.
    std::string Words() const;

    Poco::JSON::Object::Ptr ToObject() const;
    // Throws std::runtime_error for a "halt_rule" member that is not a rule.
    // A rule stored before confidence was kept gets the default one.
    static HaltRule FromObject(const Poco::JSON::Object::Ptr& object);

    // The rule publish-release's --halt-above, --halt-after and
    // --halt-confidence ask for (each may be empty: its default); "off" for
    // the first two turns the rule off (nothing). Throws
    // std::invalid_argument naming the option.
    static std::optional<HaltRule> FromOptions(const std::string& above, const std::string& after,
                                               const std::string& confidence = "");

private:
    double abovePercent = kDefaultAbovePercent;
    int64_t after = kDefaultAfter;
    double confidencePercent = kDefaultConfidencePercent;
};
} // namespace Korvane::Releases
