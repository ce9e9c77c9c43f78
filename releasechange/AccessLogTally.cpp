#include "releasechange/AccessLogTally.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
constexpr std::size_t kMaxLine = 16384;
} // namespace

std::optional<AccessLogTally::Line> AccessLogTally::Parse(const std::string& text)
{
    // ADDRESS - USER [TIME] "REQUEST" STATUS BYTES "REFERER" "AGENT"
    const std::size_t open = text.find(" [");
    const std::size_t close = open == std::string::npos ? open : text.find("] \"", open);
    if (close == std::string::npos)
        return std::nullopt;
    Poco::DateTime time;
    int zone = 0;
    if (!Poco::DateTimeParser::tryParse("%d/%b/%Y:%H:%M:%S %Z", text.substr(open + 2, close - open - 2), time, zone))
        return std::nullopt;
    time.makeUTC(zone);
    const std::size_t requestStart = close + 3;
    const std::size_t requestEnd = text.find('"', requestStart);
    if (requestEnd == std::string::npos)
        return std::nullopt;
    const std::string request = text.substr(requestStart, requestEnd - requestStart);
    const std::size_t firstSpace = request.find(' ');
    const std::size_t lastSpace = request.rfind(' ');
    if (firstSpace == std::string::npos || lastSpace == firstSpace)
        return std::nullopt;
    const std::string method = request.substr(0, firstSpace);
    if (method != "GET" && method != "HEAD")
        return std::nullopt;
    Line line;
    line.target = request.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    line.address = text.substr(0, std::min(text.find(' '), open));
    line.time = time.timestamp();
    const std::string rest = text.substr(requestEnd + 1);
    if (rest.size() < 4 || rest[0] != ' ' || rest.find_first_not_of("0123456789", 1) != 4)
        return std::nullopt;
    line.status = std::stoi(rest.substr(1, 3));
    return line;
}

std::vector<const char*> AccessLogTally::TakeLogs(int argc, char** argv, std::vector<std::string>& logs, bool& given)
{
    std::vector<const char*> rest;
    given = false;
    for (int i = 0; i < argc; ++i)
    {
        if (i > 0 && std::string(argv[i]) == "--tally" && !given)
        {
            given = true;
            while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
                logs.emplace_back(argv[++i]);
            continue;
        }
        rest.push_back(argv[i]);
    }
    return rest;
}

AccessLogTally::AccessLogTally(ReportIntake& intake) : intake(intake) {}

AccessLogTally::Counts AccessLogTally::Read(const std::vector<std::string>& logs)
{
    Counts counts;
    for (const std::string& log : logs)
    {
        std::ifstream in(log, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read the access log " + log);
        std::string text;
        while (std::getline(in, text))
        {
            ++counts.lines;
            if (text.size() > kMaxLine)
                continue;
            const std::optional<Line> line = Parse(text);
            if (!line || line->status != 204)
                continue;
            std::optional<InstallReport> report = InstallReport::FromTarget(line->target);
            if (!report)
            {
                if (line->target.rfind(InstallReport::kPath, 0) == 0)
                    ++counts.rejected;
                continue;
            }
            ++counts.reports;
            report->source = line->address;
            switch (intake.Take(*report, line->time))
            {
            case ReportIntake::Result::Rejected:
            case ReportIntake::Result::Bounded: ++counts.rejected; break;
            case ReportIntake::Result::Repeated: ++counts.repeated; break;
            case ReportIntake::Result::Counted: ++counts.counted; break;
            }
        }
        if (in.bad())
            throw std::runtime_error("cannot read the access log " + log);
    }
    counts.halted = intake.HaltWhereDue(Poco::Timestamp());
    return counts;
}
} // namespace Korvane::Releases
