#pragma once

#include "releasechange/ReportStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// The reports chart of one product as inline SVG: installs completed (solid)
// and failed (dashed) per hour, one colour per version. Each line is a
// <polyline class="series" data-version="V" data-outcome="complete|failed">.
class StatusChart
{
public:
    static std::string Svg(const std::vector<ReportStore::Period>& hours, int64_t startSeconds, int hourCount);
    // Text made safe for HTML element content and quoted attribute values.
    static std::string Escape(const std::string& text);
};
} // namespace Korvane::Releases
