// What the report endpoint and publish-release --tally take from anyone: a
// request target and an access-log line, through the real parsers. A report
// that parses must hold only what the counting may take.
#include "releasechange/AccessLogTally.h"
#include "releasechange/InstallReport.h"
#include "releasefolder/SafeName.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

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
    if (const auto line = AccessLogTally::Parse(text))
        Check(InstallReport::FromTarget(line->target));
    return 0;
}
