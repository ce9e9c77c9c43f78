#include "releasechange/CloudFrontLogFormat.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>

#include <vector>

namespace Korvane::Releases
{
namespace
{
const char* const kRead[] = {"date", "time", "c-ip", "cs-method", "cs-uri-stem", "cs-uri-query", "sc-status"};

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;)
    {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? at : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}
} // namespace

bool CloudFrontLogFormat::TakeHeader(const std::string& line)
{
    if (line.empty() || line[0] != '#')
        return false;
    const std::string fields = "#Fields:";
    if (line.compare(0, fields.size(), fields) == 0)
    {
        columns.clear();
        std::size_t column = 0;
        for (const std::string& name : Split(line.substr(fields.size()), ' '))
            if (!name.empty())
                columns.emplace(name, column++);
    }
    return true;
}

std::optional<LogRequest> CloudFrontLogFormat::Parse(const std::string& line) const
{
    for (const char* name : kRead)
        if (columns.count(name) == 0)
            return std::nullopt;
    const std::vector<std::string> values = Split(line, '\t');
    if (values.size() != columns.size())
        return std::nullopt;
    const auto value = [&](const char* name) -> const std::string& { return values[columns.at(name)]; };

    Poco::DateTime time;
    int zone = 0;
    const std::string logged = value("date") + " " + value("time");
    if (!HasShape(logged, "9999-99-99 99:99:99") ||
        !Poco::DateTimeParser::tryParse("%Y-%m-%d %H:%M:%S", logged, time, zone))
        return std::nullopt;
    const std::string& status = value("sc-status");
    if (status.size() != 3 || status.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    LogRequest request;
    request.clientAddress = value("c-ip");
    request.time = time.timestamp();
    request.method = value("cs-method");
    request.target = value("cs-uri-stem");
    const std::string& query = value("cs-uri-query");
    if (!query.empty() && query != "-")
        request.target += "?" + query;
    request.status = std::stoi(status);
    if (request.clientAddress.empty() || request.target.empty() || request.target[0] != '/')
        return std::nullopt;
    return request;
}
} // namespace Korvane::Releases
