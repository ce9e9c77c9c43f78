#include "releasechange/LogFormat.h"

#include "releasechange/CloudFrontLogFormat.h"
#include "releasechange/CombinedLogFormat.h"
#include "releasechange/JsonLinesLogFormat.h"

#include <cctype>
#include <stdexcept>

namespace Korvane::Releases
{
std::unique_ptr<LogFormat> LogFormat::Make(const std::string& name, const std::string& fields)
{
    if (name != "json" && !fields.empty())
        throw std::invalid_argument("--log-fields goes with --log-format json");
    if (name == "combined")
        return std::make_unique<CombinedLogFormat>();
    if (name == "cloudfront")
        return std::make_unique<CloudFrontLogFormat>();
    if (name == "json")
        return std::make_unique<JsonLinesLogFormat>(JsonLinesLogFormat::Fields::FromText(fields));
    throw std::invalid_argument("--log-format is one of " + std::string(kNames) + ", not '" + name + "'");
}

bool LogFormat::HasShape(const std::string& text, const std::string& shape)
{
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool fits = shape[i] == '9'   ? std::isdigit(c) != 0
                          : shape[i] == 'a' ? std::isalpha(c) != 0
                          : shape[i] == '+' ? c == '+' || c == '-'
                                            : c == static_cast<unsigned char>(shape[i]);
        if (!fits)
            return false;
    }
    return true;
}
} // namespace Korvane::Releases
