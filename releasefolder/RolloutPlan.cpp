#include "releasefolder/RolloutPlan.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include <limits>
#include <stdexcept>
#include <typeinfo>

namespace Korvane::Releases
{
namespace
{
bool ValidPercent(int64_t value)
{
    return value >= 1 && value <= 100;
}

// At most about a century: any more is a typo. With at most 100 steps from a
// publish time Poco can read (up to the year 9999), the step's time stays
// far inside a Poco::Timestamp.
constexpr int64_t kLongestStepSeconds = int64_t{36500} * 86400;
static_assert((100 * kLongestStepSeconds + 253402300800) * 1000000 < std::numeric_limits<int64_t>::max() / 2,
              "a plan's step times, in microseconds, cannot overflow");

bool ValidStep(int64_t seconds)
{
    return seconds >= 1 && seconds <= kLongestStepSeconds;
}

// A whole JSON number, as the command line takes: no fraction, no text.
int64_t WholeNumber(const Poco::Dynamic::Var& value, const std::string& name)
{
    if (!value.isInteger() || value.type() == typeid(bool))
        throw std::invalid_argument("\"" + name + "\" must be a whole number");
    return value.convert<int64_t>();
}

bool ValidSchedule(const std::vector<int>& percents)
{
    if (percents.empty())
        return false;
    for (std::size_t i = 0; i < percents.size(); ++i)
        if (!ValidPercent(percents[i]) || (i > 0 && percents[i] <= percents[i - 1]))
            return false;
    return true;
}

// Digits only, no sign, at most 18 of them (no overflow); nothing else.
std::optional<int64_t> Digits(const std::string& text)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

std::optional<Poco::Timestamp> PublishTime(const std::string& published)
{
    Poco::DateTime time;
    int zone = 0;
    if (!Poco::DateTimeParser::tryParse(published, time, zone))
        return std::nullopt;
    time.makeUTC(zone);
    return time.timestamp();
}

// How many whole steps have passed since published; 0 before it.
int64_t StepsPassed(const std::string& published, const Poco::Timestamp& now, int64_t stepSeconds)
{
    const std::optional<Poco::Timestamp> start = PublishTime(published);
    if (!start || now < *start || stepSeconds <= 0)
        return 0;
    return (now - *start) / Poco::Timestamp::resolution() / stepSeconds;
}
} // namespace

RolloutPlan RolloutPlan::Fixed(int percent)
{
    if (!ValidPercent(percent))
        throw std::invalid_argument("a rollout share runs from 1 to 100 percent");
    RolloutPlan plan;
    plan.percent = percent;
    return plan;
}

RolloutPlan RolloutPlan::Scheduled(std::vector<int> percents, int64_t stepSeconds)
{
    if (!ValidSchedule(percents) || stepSeconds <= 0)
        throw std::invalid_argument("a rollout schedule needs rising shares from 1 to 100 and a positive step");
    if (!ValidStep(stepSeconds))
        throw std::invalid_argument("a rollout step is at most 36500 days");
    RolloutPlan plan;
    plan.schedule = std::move(percents);
    plan.percent = plan.schedule.front();
    plan.stepSeconds = stepSeconds;
    return plan;
}

RolloutPlan RolloutPlan::Halted(const std::string& reason, const std::string& at, int shareBefore)
{
    RolloutPlan plan;
    plan.shareBeforeHalt = ValidPercent(shareBefore) ? shareBefore : 0;
    plan.percent = 0;
    plan.halted = true;
    plan.haltReason = reason;
    plan.haltedAt = at;
    return plan;
}

int RolloutPlan::ShareAt(const std::string& published, const Poco::Timestamp& now) const
{
    if (halted)
        return 0;
    if (schedule.empty())
        return percent;
    const int64_t steps = StepsPassed(published, now, stepSeconds);
    const auto last = static_cast<int64_t>(schedule.size()) - 1;
    return schedule[static_cast<std::size_t>(steps < last ? steps : last)];
}

std::optional<Poco::Timestamp> RolloutPlan::NextStep(const std::string& published, const Poco::Timestamp& now) const
{
    const std::optional<Poco::Timestamp> start = PublishTime(published);
    if (halted || schedule.empty() || !start)
        return std::nullopt;
    const int64_t steps = StepsPassed(published, now, stepSeconds);
    if (steps + 1 >= static_cast<int64_t>(schedule.size()))
        return std::nullopt;
    return *start + (steps + 1) * stepSeconds * Poco::Timestamp::resolution();
}

Poco::JSON::Object::Ptr RolloutPlan::ToObject() const
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    if (halted)
    {
        Poco::JSON::Object::Ptr halt = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        halt->set("reason", haltReason);
        halt->set("at", haltedAt);
        if (shareBeforeHalt > 0)
            halt->set("share", shareBeforeHalt);
        object->set("halted", halt);
    }
    else if (!schedule.empty())
    {
        Poco::JSON::Array::Ptr steps = new Poco::JSON::Array;
        for (const int step : schedule)
            steps->add(step);
        object->set("schedule", steps);
        object->set("step_seconds", stepSeconds);
    }
    else
        object->set("percent", percent);
    return object;
}

RolloutPlan RolloutPlan::FromObject(const Poco::JSON::Object::Ptr& object)
{
    if (!object)
        throw std::runtime_error("\"rollout\" is not an object");
    try
    {
        if (const Poco::JSON::Object::Ptr halt = object->getObject("halted"))
            return Halted(halt->optValue<std::string>("reason", ""), halt->optValue<std::string>("at", ""),
                          halt->optValue<int>("share", 0));
        if (const Poco::JSON::Array::Ptr steps = object->getArray("schedule"))
        {
            // A share out of range stands as 0, which the plan refuses with its message.
            std::vector<int> percents;
            for (std::size_t i = 0; i < steps->size(); ++i)
            {
                const int64_t share = WholeNumber(steps->get(static_cast<unsigned>(i)), "schedule");
                percents.push_back(ValidPercent(share) ? static_cast<int>(share) : 0);
            }
            return Scheduled(percents, WholeNumber(object->get("step_seconds"), "step_seconds"));
        }
        const int64_t share = WholeNumber(object->get("percent"), "percent");
        return Fixed(ValidPercent(share) ? static_cast<int>(share) : 0);
    }
    catch (const std::invalid_argument& e)
    {
        throw std::runtime_error(std::string("\"rollout\": ") + e.what());
    }
    catch (const Poco::Exception& e)
    {
        throw std::runtime_error("\"rollout\" is unreadable: " + e.displayText());
    }
}

int RolloutPlan::ParsePercent(const std::string& option, const std::string& text)
{
    const std::optional<int64_t> value = Digits(text);
    if (!value || !ValidPercent(*value))
        throw std::invalid_argument("--" + option + " '" + text + "' must be a whole percentage from 1 to 100");
    return static_cast<int>(*value);
}

std::vector<int> RolloutPlan::ParseSchedule(const std::string& option, const std::string& text)
{
    std::vector<int> percents;
    std::size_t start = 0;
    bool valid = !text.empty();
    while (valid)
    {
        const std::size_t comma = text.find(',', start);
        const std::optional<int64_t> value =
            Digits(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        valid = value && ValidPercent(*value) && (percents.empty() || *value > percents.back());
        if (valid)
            percents.push_back(static_cast<int>(*value));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (!valid)
        throw std::invalid_argument("--" + option + " '" + text +
                                    "' must be rising percentages from 1 to 100, separated by commas (1,10,50,100)");
    return percents;
}

int64_t RolloutPlan::ParseDuration(const std::string& option, const std::string& text)
{
    int64_t unit = 1;
    std::string number = text;
    if (!number.empty())
    {
        switch (number.back())
        {
        case 's': unit = 1; number.pop_back(); break;
        case 'm': unit = 60; number.pop_back(); break;
        case 'h': unit = 3600; number.pop_back(); break;
        case 'd': unit = 86400; number.pop_back(); break;
        default: break;
        }
    }
    const std::optional<int64_t> value = Digits(number);
    if (!value || *value <= 0 || *value > kLongestStepSeconds / unit)
        throw std::invalid_argument("--" + option + " '" + text +
                                    "' must be a positive duration: a whole number with s, m, h or d (24h)");
    return *value * unit;
}
} // namespace Korvane::Releases
