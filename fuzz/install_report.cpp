// What the report endpoint and publish-release --tally take from anyone: a
// request target and an access-log line, through the real parsers. A report
// that parses must hold only what the counting may take.
#include "releasechange/LogFormat.h"
#include "releasechange/InstallReport.h"
#include "releasefolder/SafeName.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Korvane::Releases;

namespace
{
void Check(const std::optional<InstallReport>& report)
{
    if (!report)
        return;
    if (report->bucket < 0 || report->bucket > 999 || !IsSafeName(report->sku) || !IsSafeName(report->type) ||
        !IsReleaseVersion(report->version))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Check(InstallReport::FromTarget(text));
    Check(InstallReport::Parse(text));
    // Every log format; CloudFront's after the header that names its columns.
    static const auto formats = [] {
        std::vector<std::unique_ptr<LogFormat>> all;
        for (const char* name : {"combined", "cloudfront", "json"})
            all.push_back(LogFormat::Make(name, ""));
        all[1]->TakeHeader("#Fields: date time x-edge-location sc-bytes c-ip cs-method cs(Host) cs-uri-stem "
                           "sc-status cs(Referer) cs(User-Agent) cs-uri-query");
        return all;
    }();
    for (const auto& format : formats)
        if (const auto request = format->Parse(text))
            Check(InstallReport::FromTarget(request->target));
    return 0;
}
