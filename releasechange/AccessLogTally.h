#pragma once

#include "releasechange/ReportIntake.h"

#include <Poco/Timestamp.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// publish-release --tally: the install reports in nginx access logs (its
// default "combined" format) into the report database, then the halt rule.
// Reading a log twice counts nothing twice: a report counts once per bucket
// and version.
class AccessLogTally
{
public:
    struct Line
    {
        std::string target;
        std::string address; // the client's, as logged
        Poco::Timestamp time;
        int status = 0;
    };
    struct Counts
    {
        int64_t lines = 0;
        int64_t reports = 0; // well-formed report requests answered
        int64_t counted = 0;
        int64_t repeated = 0;
        int64_t rejected = 0; // malformed, or naming no release
        int halted = 0;
    };

    // The client address, request target, time and status of one combined-format line, or
    // nothing when it is not one (a GET or HEAD request line included).
    static std::optional<Line> Parse(const std::string& line);

    // Splits "--tally LOG [LOG...]" off the command line: the logs are every
    // word after it up to the next option. Returns the other words.
    static std::vector<const char*> TakeLogs(int argc, char** argv, std::vector<std::string>& logs, bool& given);

    explicit AccessLogTally(ReportIntake& intake);
    // Throws std::runtime_error when a log cannot be read.
    Counts Read(const std::vector<std::string>& logs);

private:
    ReportIntake& intake;
};
} // namespace Korvane::Releases
