#include "resourcesserver/Preconditions.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timestamp.h>

#include <utility>

namespace Korvane::Releases
{
namespace
{
std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsWeak(const std::string& tag)
{
    return tag.compare(0, 2, "W/") == 0;
}
} // namespace

Preconditions::Preconditions(std::string etag, std::time_t modified) : etag(std::move(etag)), modified(modified) {}

std::string Preconditions::LastModified() const
{
    return HttpDate(modified);
}

std::string Preconditions::HttpDate(std::time_t time)
{
    return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(time), Poco::DateTimeFormat::HTTP_FORMAT);
}

bool Preconditions::ParseHttpDate(const std::string& text, std::time_t& time)
{
    const std::string value = Trimmed(text);
    for (const std::string& format :
         {Poco::DateTimeFormat::HTTP_FORMAT, Poco::DateTimeFormat::RFC850_FORMAT, Poco::DateTimeFormat::ASCTIME_FORMAT})
    {
        Poco::DateTime parsed;
        int zone = 0;
        if (value.size() >= 24 && Poco::DateTimeParser::tryParse(format, value, parsed, zone))
        {
            parsed.makeUTC(zone);
            time = parsed.timestamp().epochTime();
            return true;
        }
    }
    return false;
}

bool Preconditions::ListMatches(const std::string& list, bool weakComparison) const
{
    if (Trimmed(list) == "*")
        return true;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t comma = list.find(',', start);
        const std::string tag = Trimmed(list.substr(start, comma == std::string::npos ? comma : comma - start));
        if (weakComparison ? (IsWeak(tag) ? tag.substr(2) : tag) == etag : tag == etag)
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

Preconditions::Outcome Preconditions::Evaluate(const Request& request) const
{
    std::time_t date = 0;
    if (!request.ifMatch.empty())
    {
        if (!ListMatches(request.ifMatch, false))
            return Outcome::PreconditionFailed;
    }
    else if (!request.ifUnmodifiedSince.empty() && ParseHttpDate(request.ifUnmodifiedSince, date) && modified > date)
        return Outcome::PreconditionFailed;

    if (!request.ifNoneMatch.empty())
    {
        if (ListMatches(request.ifNoneMatch, true))
            return Outcome::NotModified;
    }
    else if (!request.ifModifiedSince.empty() && ParseHttpDate(request.ifModifiedSince, date) && modified <= date)
        return Outcome::NotModified;
    return Outcome::Proceed;
}

bool Preconditions::RangeApplies(const Request& request) const
{
    const std::string value = Trimmed(request.ifRange);
    if (value.empty())
        return true;
    // An entity tag must match strongly; a weak one never does.
    if (value.front() == '"' || IsWeak(value))
        return value == etag;
    std::time_t date = 0;
    return ParseHttpDate(value, date) && date == modified;
}
} // namespace Korvane::Releases
