#include "releasefolder/HaltRule.h"

#include <Poco/Exception.h>

#include <boost/math/distributions/normal.hpp>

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

bool ValidConfidence(double percent)
{
    return std::isfinite(percent) && percent >= 50 && percent <= 99.99;
}

std::string Percent(double value)
{
    // Whole shares as such, others to a tenth: "6%", "33.3%".
    char text[32];
    std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f%%" : "%.1f%%", value);
    return text;
}

// "5%", "2.5 %" or "5": a share in percent, or nothing.
std::optional<double> ParsePercent(const std::string& text)
{
    std::string number = !text.empty() && text.back() == '%' ? text.substr(0, text.size() - 1) : text;
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    std::size_t used = 0;
    const double value = std::stod(number, &used);
    if (used != number.size())
        return std::nullopt;
    return value;
}
} // namespace

HaltRule::HaltRule(double abovePercent, int64_t after, double confidencePercent)
    : abovePercent(abovePercent), after(after), confidencePercent(confidencePercent)
{
    if (!ValidAbove(abovePercent) || !ValidAfter(after) || !ValidConfidence(confidencePercent))
        throw std::invalid_argument("a halt rule needs a share from 0 to under 100 percent, at least one install "
                                    "and a confidence from 50 to 99.99 percent");
}

double HaltRule::LowerBound(int64_t counted, int64_t failed) const
{
    if (counted <= 0)
        return 0;
    const double n = static_cast<double>(counted);
    // The error allowed at this look: (1 - confidence) / 4 over the square of
    // the doublings since the minimum; summed over every doubling it stays
    // below 1 - confidence, and a simulation bears out the looks in between.
    const double doublings = 1 + std::log2(std::max(n / static_cast<double>(after), 1.0));
    const double tail = (1 - confidencePercent / 100) / (4 * doublings * doublings);
    const double z = boost::math::quantile(boost::math::complement(boost::math::normal(), tail));
    const double share = static_cast<double>(failed) / n;
    const double z2 = z * z;
    const double centre = share + z2 / (2 * n);
    const double spread = z * std::sqrt(share * (1 - share) / n + z2 / (4 * n * n));
    return (centre - spread) / (1 + z2 / n);
}

bool HaltRule::Triggered(int64_t counted, int64_t failed) const
{
    return counted >= after && counted > 0 && LowerBound(counted, failed) * 100 > abovePercent;
}

std::string HaltRule::Reason(int64_t counted, int64_t failed) const
{
    const double share = counted > 0 ? static_cast<double>(failed) * 100 / static_cast<double>(counted) : 0;
    return std::to_string(failed) + " of " + std::to_string(counted) + " installs failed (" + Percent(share) +
           "), above " + Percent(abovePercent) + " with " + Percent(confidencePercent) + " confidence";
}

std::string HaltRule::Words() const
{
    return "halts by itself once at least " + std::to_string(after) + " installs are counted and more than " +
           Percent(abovePercent) + " of installs fail with " + Percent(confidencePercent) +
           " confidence (the lower end of the Wilson score interval, held over every check)";
}

Poco::JSON::Object::Ptr HaltRule::ToObject() const
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    object->set("above_percent", abovePercent);
    object->set("after", after);
    object->set("confidence_percent", confidencePercent);
    return object;
}

HaltRule HaltRule::FromObject(const Poco::JSON::Object::Ptr& object)
{
    if (!object)
        throw std::runtime_error("\"halt_rule\" is not an object");
    try
    {
        return HaltRule(object->getValue<double>("above_percent"), object->getValue<int64_t>("after"),
                        object->optValue<double>("confidence_percent", kDefaultConfidencePercent));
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

std::optional<HaltRule> HaltRule::FromOptions(const std::string& above, const std::string& after,
                                              const std::string& confidence)
{
    if (above == "off" || after == "off")
        return std::nullopt;
    double percent = kDefaultAbovePercent;
    if (!above.empty())
    {
        const std::optional<double> value = ParsePercent(above);
        if (!value || !ValidAbove(*value))
            throw std::invalid_argument("--halt-above '" + above +
                                        "' must be a share of failed installs from 0 to under 100 percent (5%), or off");
        percent = *value;
    }
    int64_t count = kDefaultAfter;
    if (!after.empty())
    {
        const bool digits = after.size() <= 10 && after.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || !ValidAfter(count = std::stoll(after)))
            throw std::invalid_argument("--halt-after '" + after +
                                        "' must be the fewest counted installs that may halt, from 1, or off");
    }
    double sure = kDefaultConfidencePercent;
    if (!confidence.empty())
    {
        const std::optional<double> value = ParsePercent(confidence);
        if (!value || !ValidConfidence(*value))
            throw std::invalid_argument("--halt-confidence '" + confidence +
                                        "' must be a confidence from 50 to 99.99 percent (95%)");
        sure = *value;
    }
    return HaltRule(percent, count, sure);
}
} // namespace Korvane::Releases
