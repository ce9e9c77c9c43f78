#include "releasefolder/HaltRule.h"

#include <Poco/Exception.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
bool ValidAbove(double percent)
{
    return std::isfinite(percent) && percent >= 0 && percent < 100;
}

bool ValidAfter(int64_t after)
{
    return after >= 1 && after <= 1000000000;
}

std::string Percent(double value)
{
    // Whole shares as such, others to a tenth: "6%", "33.3%".
    char text[32];
    std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f%%" : "%.1f%%", value);
    return text;
}
} // namespace

HaltRule::HaltRule(double abovePercent, int64_t after) : abovePercent(abovePercent), after(after)
{
    if (!ValidAbove(abovePercent) || !ValidAfter(after))
        throw std::invalid_argument("a halt rule needs a share from 0 to under 100 percent and at least one install");
}

bool HaltRule::Triggered(int64_t counted, int64_t failed) const
{
    return counted >= after && counted > 0 && static_cast<double>(failed) * 100 > abovePercent * static_cast<double>(counted);
}

std::string HaltRule::Reason(int64_t counted, int64_t failed) const
{
    const double share = counted > 0 ? static_cast<double>(failed) * 100 / static_cast<double>(counted) : 0;
    return std::to_string(failed) + " of " + std::to_string(counted) + " installs failed (" + Percent(share) +
           "), above " + Percent(abovePercent);
}

Poco::JSON::Object::Ptr HaltRule::ToObject() const
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    object->set("above_percent", abovePercent);
    object->set("after", after);
    return object;
}

HaltRule HaltRule::FromObject(const Poco::JSON::Object::Ptr& object)
{
    if (!object)
        throw std::runtime_error("\"halt_rule\" is not an object");
    try
    {
        return HaltRule(object->getValue<double>("above_percent"), object->getValue<int64_t>("after"));
    }
    catch (const std::invalid_argument& e)
    {
        throw std::runtime_error(std::string("\"halt_rule\": ") + e.what());
    }
    catch (const Poco::Exception& e)
    {
        throw std::runtime_error("\"halt_rule\" is unreadable: " + e.displayText());
    }
}

std::optional<HaltRule> HaltRule::FromOptions(const std::string& above, const std::string& after)
{
    if (above == "off" || after == "off")
        return std::nullopt;
    double percent = kDefaultAbovePercent;
    if (!above.empty())
    {
        std::string number = above.back() == '%' ? above.substr(0, above.size() - 1) : above;
        std::size_t used = 0;
        bool valid = !number.empty() && number.find_first_not_of("0123456789.") == std::string::npos;
        if (valid)
        {
            percent = std::stod(number, &used);
            valid = used == number.size() && ValidAbove(percent);
        }
        if (!valid)
            throw std::invalid_argument("--halt-above '" + above +
                                        "' must be a share of failed installs from 0 to under 100 percent (5%), or off");
    }
    int64_t count = kDefaultAfter;
    if (!after.empty())
    {
        const bool digits = after.size() <= 10 && after.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || !ValidAfter(count = std::stoll(after)))
            throw std::invalid_argument("--halt-after '" + after + "' must be a number of installs from 1, or off");
    }
    return HaltRule(percent, count);
}
} // namespace Korvane::Releases
