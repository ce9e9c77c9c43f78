#include "releasechange/JsonLinesLogFormat.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cmath>
#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
constexpr std::size_t kMaxDepth = 64;

// The member a dotted name reaches, or empty.
Poco::Dynamic::Var Member(const Poco::JSON::Object::Ptr& root, const std::string& name)
{
    Poco::JSON::Object::Ptr object = root;
    std::size_t from = 0;
    for (;;)
    {
        const std::size_t dot = name.find('.', from);
        const std::string key = name.substr(from, dot == std::string::npos ? dot : dot - from);
        if (!object || !object->has(key))
            return {};
        if (dot == std::string::npos)
            return object->get(key);
        object = object->getObject(key);
        from = dot + 1;
    }
}

std::optional<std::string> Text(const Poco::Dynamic::Var& value)
{
    if (value.isEmpty() || !value.isString())
        return std::nullopt;
    return value.extract<std::string>();
}

std::optional<Poco::Timestamp> Time(const Poco::Dynamic::Var& value)
{
    if (value.isEmpty())
        return std::nullopt;
    std::string text = value.isString() ? value.extract<std::string>() : std::string();
    double number = 0;
    bool numeric = value.isNumeric();
    if (numeric)
        number = value.convert<double>();
    else if (!text.empty() && text.find_first_not_of("0123456789.") == std::string::npos)
    {
        numeric = true;
        number = std::strtod(text.c_str(), nullptr);
    }
    if (numeric)
    {
        // Seconds until the year 5138; larger values are finer units.
        double seconds = number;
        while (seconds >= 1e11)
            seconds /= 1000;
        if (!std::isfinite(seconds) || seconds < 0)
            return std::nullopt;
        return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(seconds * 1e6));
    }
    Poco::DateTime time;
    int zone = 0;
    if (text.empty() || !Poco::DateTimeParser::tryParse(text, time, zone))
        return std::nullopt;
    time.makeUTC(zone);
    return time.timestamp();
}

std::optional<int> Status(const Poco::Dynamic::Var& value)
{
    if (value.isEmpty())
        return std::nullopt;
    const std::string text = value.isString() ? value.extract<std::string>()
                             : value.isInteger() ? value.convert<std::string>()
                                                 : std::string();
    if (text.size() != 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

// "https://host/path?query" -> "/path?query"; a path is kept as it is.
std::string TargetOf(const std::string& text)
{
    const std::size_t scheme = text.find("://");
    if (scheme == std::string::npos || text[0] == '/')
        return text;
    const std::size_t path = text.find_first_of("/?", scheme + 3);
    if (path == std::string::npos)
        return "/";
    return text[path] == '?' ? "/" + text.substr(path) : text.substr(path);
}
} // namespace

JsonLinesLogFormat::Fields JsonLinesLogFormat::Fields::FromText(const std::string& text)
{
    Fields fields;
    std::size_t from = 0;
    while (from < text.size())
    {
        std::size_t comma = text.find(',', from);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string pair = text.substr(from, comma - from);
        from = comma + 1;
        const std::size_t equals = pair.find('=');
        const std::string key = pair.substr(0, equals);
        const std::string name = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        std::string* slot = key == "address" ? &fields.address
                            : key == "time"   ? &fields.time
                            : key == "method" ? &fields.method
                            : key == "target" ? &fields.target
                            : key == "query"  ? &fields.query
                            : key == "status" ? &fields.status
                                              : nullptr;
        if (slot == nullptr || equals == std::string::npos)
            throw std::invalid_argument("--log-fields takes KEY=FIELD,... with the keys address, time, method, "
                                        "target, query and status, not '" + pair + "'");
        if (name.empty() && key != "query")
            throw std::invalid_argument("--log-fields: " + key + " needs a field name");
        *slot = name;
    }
    return fields;
}

JsonLinesLogFormat::JsonLinesLogFormat(Fields fields) : fields(std::move(fields)) {}

std::string JsonLinesLogFormat::Description() const
{
    return "JSON lines (address=" + fields.address + ", time=" + fields.time + ", method=" + fields.method +
           ", target=" + fields.target + (fields.query.empty() ? "" : ", query=" + fields.query) +
           ", status=" + fields.status + ")";
}

std::optional<LogRequest> JsonLinesLogFormat::Parse(const std::string& line) const
{
    if (line.empty() || line[0] != '{')
        return std::nullopt;
    Poco::JSON::Object::Ptr object;
    try
    {
        Poco::JSON::Parser parser;
        parser.setDepth(kMaxDepth);
        object = parser.parse(line).extract<Poco::JSON::Object::Ptr>();
    }
    catch (const Poco::Exception&)
    {
        return std::nullopt;
    }
    const std::optional<std::string> address = Text(Member(object, fields.address));
    const std::optional<Poco::Timestamp> time = Time(Member(object, fields.time));
    const std::optional<std::string> method = Text(Member(object, fields.method));
    const std::optional<std::string> target = Text(Member(object, fields.target));
    const std::optional<int> status = Status(Member(object, fields.status));
    if (!address || address->empty() || !time || !method || !target || target->empty() || !status)
        return std::nullopt;
    LogRequest request;
    request.clientAddress = *address;
    request.time = *time;
    request.method = *method;
    request.target = TargetOf(*target);
    if (!fields.query.empty())
    {
        const std::optional<std::string> query = Text(Member(object, fields.query));
        if (query && !query->empty() && *query != "-")
            request.target += (query->front() == '?' ? "" : "?") + *query;
    }
    if (request.target[0] != '/')
        request.target = "/" + request.target;
    request.status = *status;
    return request;
}
} // namespace Korvane::Releases
