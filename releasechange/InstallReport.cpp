#include "releasechange/InstallReport.h"

#include "releasefolder/RolloutChoice.h"
#include "releasefolder/SafeName.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <map>

namespace Korvane::Releases
{
namespace
{
constexpr std::size_t kMaxQuery = 1024;

// A decimal exit code: Windows' are 32-bit, read either signed or unsigned.
std::optional<long long> ExitCode(const std::string& text)
{
    const std::size_t digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
    if (digits == 0 || digits > 10 || text.find_first_not_of("0123456789", text.size() - digits) != std::string::npos)
        return std::nullopt;
    const long long value = std::stoll(text);
    if (value < -2147483648LL || value > 4294967295LL)
        return std::nullopt;
    return value;
}
bool IsPseudonym(const std::string& text)
{
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}
} // namespace

std::optional<InstallReport> InstallReport::Parse(const std::string& query)
{
    if (query.size() > kMaxQuery)
        return std::nullopt;
    std::map<std::string, std::string> members;
    std::size_t start = 0;
    while (start <= query.size())
    {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos)
            return std::nullopt;
        std::string name;
        std::string value;
        try
        {
            Poco::URI::decode(pair.substr(0, equals), name, true);
            Poco::URI::decode(pair.substr(equals + 1), value, true);
        }
        catch (const Poco::Exception&)
        {
            return std::nullopt;
        }
        if (!members.emplace(name, value).second)
            return std::nullopt;
        start = end + 1;
    }
    const auto member = [&](const char* name) -> const std::string* {
        const auto found = members.find(name);
        return found == members.end() ? nullptr : &found->second;
    };
    for (const char* required : {"type", "sku", "version", "outcome", "code", "bucket", "delivery"})
        if (!member(required))
            return std::nullopt;

    InstallReport report;
    report.type = *member("type");
    report.sku = *member("sku");
    report.version = *member("version");
    report.outcome = *member("outcome");
    report.delivery = *member("delivery");
    if (member("affinity"))
        report.affinity = *member("affinity");
    if (member("machine") && !IsPseudonym(report.machine = *member("machine")))
        return std::nullopt;
    const std::optional<long long> code = ExitCode(*member("code"));
    const std::optional<int> bucket = RolloutChoice::ParseBucket(*member("bucket"));
    if (!IsSafeName(report.type) || !IsSafeName(report.sku) || !IsReleaseVersion(report.version) || !code ||
        !bucket || (!report.affinity.empty() && !IsSafeName(report.affinity)))
        return std::nullopt;
    if (report.outcome != "complete" && report.outcome != "error" && report.outcome != "refused")
        return std::nullopt;
    if (report.delivery != "whole" && report.delivery != "patch")
        return std::nullopt;
    report.code = *code;
    report.bucket = *bucket;
    return report;
}

std::optional<InstallReport> InstallReport::FromTarget(const std::string& target)
{
    const std::string path(kPath);
    if (target.compare(0, path.size(), path) != 0 || target.size() <= path.size() || target[path.size()] != '?')
        return std::nullopt;
    std::string query = target.substr(path.size() + 1);
    query = query.substr(0, query.find('#'));
    return Parse(query);
}
} // namespace Korvane::Releases
