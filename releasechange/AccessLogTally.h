#pragma once

#include "releasechange/LogFormat.h"
#include "releasechange/ReportIntake.h"

#include <Poco/Timestamp.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// publish-release --tally: the install reports in access logs (nginx's
// combined format, CloudFront's or JSON lines, see LogFormat) into the report
// database, then the halt rule. Reading a log twice counts nothing twice: a
// report counts once per bucket and version.
class AccessLogTally
{
public:
    // Every line lands in exactly one of counted, repeated, rejected, other.
    struct Counts
    {
        int64_t lines = 0;
        int64_t counted = 0;
        int64_t repeated = 0;
        // Report requests that count for nothing (malformed, not answered 204,
        // naming no release), and lines that cannot be read (longer than the
        // limit, or not in the format).
        int64_t rejected = 0;
        int64_t other = 0; // other requests, the format's header lines, blank lines
        int halted = 0;
    };
    // Lines longer than this are passed over without being held.
    static constexpr std::size_t kMaxLine = 16384;

    // Splits "--tally LOG [LOG...]" off the command line: the logs are every
    // word after it up to the next option. Returns the other words.
    static std::vector<const char*> TakeLogs(int argc, char** argv, std::vector<std::string>& logs, bool& given);

    AccessLogTally(ReportIntake& intake, LogFormat& format);
    // Throws std::runtime_error, before anything is counted, when a log
    // cannot be read or none of its lines is in the format.
    Counts Read(const std::vector<std::string>& logs);

private:
    void RequireFormat(const std::string& log);
    void Count(const LogRequest& request, Counts& counts);

    ReportIntake& intake;
    LogFormat& format;
};
} // namespace Korvane::Releases
