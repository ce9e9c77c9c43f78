#include "releasechange/AccessLogTally.h"

#include "releasechange/BoundedLineReader.h"

#include <fstream>
#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
bool Blank(const std::string& line)
{
    return line.find_first_not_of(" \t") == std::string::npos;
}

std::ifstream Open(const std::string& log)
{
    std::ifstream in(log, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the access log " + log);
    return in;
}
} // namespace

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

AccessLogTally::AccessLogTally(ReportIntake& intake, LogFormat& format) : intake(intake), format(format) {}

void AccessLogTally::RequireFormat(const std::string& log)
{
    std::ifstream in = Open(log);
    BoundedLineReader reader(in, kMaxLine);
    format.StartFile();
    bool records = false;
    std::string line;
    for (BoundedLineReader::Result result; (result = reader.Next(line)) != BoundedLineReader::Result::End;)
    {
        if (result == BoundedLineReader::Result::TooLong)
        {
            records = true;
            continue;
        }
        if (Blank(line) || format.TakeHeader(line))
            continue;
        if (format.Parse(line))
            return;
        records = true;
    }
    if (reader.Failed())
        throw std::runtime_error("cannot read the access log " + log);
    // An empty log, or one of headers only, is a quiet hour, not a mistake.
    if (records)
        throw std::runtime_error("no line of " + log + " is in the " + format.Description() +
                                 " format; give the log's format with --log-format (" + LogFormat::kNames +
                                 "); nothing was counted");
}

void AccessLogTally::Count(const LogRequest& request, Counts& counts)
{
    const std::string path(InstallReport::kPath);
    const bool reportPath = request.target.compare(0, path.size(), path) == 0 &&
                            (request.target.size() == path.size() || request.target[path.size()] == '?');
    if (!reportPath)
    {
        ++counts.other;
        return;
    }
    std::optional<InstallReport> report = InstallReport::FromTarget(request.target);
    if (!report || request.status != 204 || (request.method != "GET" && request.method != "HEAD"))
    {
        ++counts.rejected;
        return;
    }
    // The sender, as logged, weighs at most so many reports per release.
    report->source = request.clientAddress;
    switch (intake.Take(*report, request.time))
    {
    case ReportIntake::Result::Rejected:
    case ReportIntake::Result::Bounded: ++counts.rejected; break;
    case ReportIntake::Result::Repeated: ++counts.repeated; break;
    case ReportIntake::Result::Counted: ++counts.counted; break;
    }
}

AccessLogTally::Counts AccessLogTally::Read(const std::vector<std::string>& logs)
{
    // A log in another format counts nothing from any log: checked first.
    for (const std::string& log : logs)
        RequireFormat(log);
    Counts counts;
    for (const std::string& log : logs)
    {
        std::ifstream in = Open(log);
        BoundedLineReader reader(in, kMaxLine);
        format.StartFile();
        std::string line;
        for (BoundedLineReader::Result result; (result = reader.Next(line)) != BoundedLineReader::Result::End;)
        {
            ++counts.lines;
            if (result == BoundedLineReader::Result::TooLong)
                ++counts.rejected;
            else if (Blank(line) || format.TakeHeader(line))
                ++counts.other;
            else if (const std::optional<LogRequest> request = format.Parse(line))
                Count(*request, counts);
            else
                ++counts.rejected;
        }
        if (reader.Failed())
            throw std::runtime_error("cannot read the access log " + log);
    }
    counts.halted = intake.HaltWhereDue(Poco::Timestamp());
    return counts;
}
} // namespace Korvane::Releases
