#pragma once

#include <optional>
#include <string>

namespace Korvane::Releases
{
// One install outcome that an updater reported, as the query string of
//   GET /api/report?type=T&sku=S&version=V&outcome=O&code=N&bucket=B&delivery=D[&machine=M][&affinity=C]
// (see docs/resources-protocol.md). Nothing in it names the user; the
// machine only by a pseudonym of its own for the product.
struct InstallReport
{
    std::string type;
    std::string sku;
    std::string version;
    std::string outcome; // "complete", "error" or "refused"
    long long code = 0;  // the installer's exit code; 0 unless "error"
    int bucket = 0;      // 0 to 999
    std::string delivery; // "whole" or "patch"
    std::string affinity; // the channel the updater asked for; may be empty
    std::string machine;  // 16 lower-case hex digits; empty from updaters that send none
    // Not in the query: the sender's address (the connection's, a trusted
    // proxy's forwarded one, or the access log's); empty when unknown.
    std::string source;

    static constexpr const char* kPath = "/api/report";

    bool Failed() const { return outcome != "complete"; }

    // The report a query string (without '?') carries, or nothing when it does
    // not parse: a member missing, given twice or out of its range. Members
    // it does not know are ignored, so that later updaters may send more.
    static std::optional<InstallReport> Parse(const std::string& query);
    // The path of a request target ("/api/report?..."), or nothing when the
    // target is not a report.
    static std::optional<InstallReport> FromTarget(const std::string& target);
};
} // namespace Korvane::Releases
