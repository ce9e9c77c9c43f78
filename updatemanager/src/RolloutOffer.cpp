#include "updatemanager/src/RolloutOffer.h"

#include "common/CLog.h"

#include <boost/property_tree/ptree.hpp>

namespace pt = boost::property_tree;

namespace Korvane::UpdateManager
{
namespace
{
const char* const channel = "update_manager";
constexpr int kBuckets = 1000;

// A number written plainly (no sign, no leading zero, no blanks), of at most
// digits digits.
std::optional<int64_t> PlainNumber(const std::string& text, std::size_t digits)
{
    if (text.empty() || text.size() > digits || text.find_first_not_of("0123456789") != std::string::npos ||
        (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    return std::stoll(text);
}

// A value that is text, not an object or array.
std::optional<std::string> Leaf(const pt::ptree& tree, const std::string& name)
{
    const auto child = tree.get_child_optional(name);
    if (!child || !child->empty())
        return std::nullopt;
    return child->data();
}

std::optional<int> Share(const std::optional<std::string>& text)
{
    const std::optional<int64_t> value = text ? PlainNumber(*text, 3) : std::nullopt;
    if (!value || *value > 100)
        return std::nullopt;
    return static_cast<int>(*value);
}

// The plan's members into statement; false, with reason, when they do not read.
bool ReadPlan(const pt::ptree& plan, RolloutStatement& statement, std::string& reason)
{
    const int kinds = static_cast<int>(plan.count("share") + plan.count("schedule") + plan.count("halted"));
    if (kinds != 1)
    {
        reason = "the plan names no share, schedule or halt, or more than one";
        return false;
    }
    if (plan.count("halted") != 0)
    {
        if (Leaf(plan, "halted") != std::optional<std::string>("true"))
        {
            reason = "\"halted\" is not true";
            return false;
        }
        statement.plan = RolloutStatement::Plan::Halted;
        return true;
    }
    if (plan.count("share") != 0)
    {
        const std::optional<int> share = Share(Leaf(plan, "share"));
        if (!share)
        {
            reason = "the share is not a whole percentage from 0 to 100";
            return false;
        }
        statement.plan = RolloutStatement::Plan::Share;
        statement.share = *share;
        return true;
    }
    statement.plan = RolloutStatement::Plan::Schedule;
    for (const auto& step : plan.get_child("schedule"))
    {
        const std::optional<int> share = step.first.empty() && step.second.empty()
                                             ? Share(step.second.data())
                                             : std::nullopt;
        if (!share || (!statement.schedule.empty() && *share <= statement.schedule.back()) ||
            statement.schedule.size() >= 100)
        {
            reason = "the schedule is not rising whole percentages from 0 to 100";
            return false;
        }
        statement.schedule.push_back(*share);
    }
    const std::optional<std::string> start = Leaf(plan, "start");
    const std::optional<std::string> step = Leaf(plan, "step_seconds");
    const std::optional<int64_t> startValue = start ? PlainNumber(*start, 12) : std::nullopt;
    const std::optional<int64_t> stepValue = step ? PlainNumber(*step, 12) : std::nullopt;
    if (statement.schedule.empty() || !startValue || !stepValue || *stepValue == 0)
    {
        reason = "the schedule lacks its shares, its start or a positive step";
        return false;
    }
    statement.start = *startValue;
    statement.step = *stepValue;
    return true;
}
}

std::optional<RolloutStatement> RolloutOffer::Read(const pt::ptree& entry, const std::string& sku,
                                                   const ReleaseVerifier& verifier, std::string& reason)
{
    reason.clear();
    const auto rollout = entry.get_child_optional("rollout");
    if (!rollout)
        return std::nullopt;
    const auto release = rollout->get_child_optional("release");
    const auto plan = rollout->get_child_optional("plan");
    if (!release || !plan || release->empty() || plan->empty())
    {
        reason = "it lacks its release or its plan";
        return std::nullopt;
    }
    RolloutStatement statement;
    statement.sku = sku;
    statement.version = release->get<std::string>("version", "");
    statement.sha256 = release->get<std::string>("sha256", "");
    if (!ReadPlan(*plan, statement, reason))
        return std::nullopt;
    if (verifier.HasKeys())
    {
        const std::string bytes = statement.Bytes();
        if (bytes.empty())
        {
            reason = "the plan cannot be stated (version or SHA-256 missing or malformed)";
            return std::nullopt;
        }
        if (!verifier.Verify(bytes, Leaf(*rollout, "signature").value_or(""), reason))
        {
            reason = "plan: " + reason;
            return std::nullopt;
        }
    }
    return statement;
}

const pt::ptree& RolloutOffer::Choose(const pt::ptree& entry, const std::string& sku, std::optional<int> bucket,
                                      const ReleaseVerifier& verifier, int64_t now)
{
    std::string reason;
    const std::optional<RolloutStatement> plan = Read(entry, sku, verifier, reason);
    if (!plan)
    {
        if (!reason.empty())
            CLog::Instance()->log(channel, LOG_WARNING, " Rollout of ", sku, " ignored: ", reason,
                                  "; taking the release for every machine");
        return entry;
    }
    const int share = plan->ShareAt(now);
    if (!bucket || *bucket < 0 || *bucket >= share * kBuckets / 100)
        return entry;
    CLog::Instance()->log(channel, LOG_INFO, " Taking ", plan->version, " in rollout: bucket ", *bucket,
                          " is within ", share, "%");
    return entry.get_child("rollout.release");
}
}
