#pragma once

#include "releasechange/ReportStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// The reports chart of one product as inline SVG: installs completed (solid,
// cool colours) and failed (dashed, warm colours) per hour, per version, with
// a legend and a table of the chart's counts under it. Each line is a
// <polyline class="series" data-version="V" data-outcome="complete|failed">.
class StatusChart
{
public:
    static std::string Svg(const std::vector<ReportStore::Period>& hours, int64_t startSeconds, int hourCount);
    // Text made safe for HTML element content and quoted attribute values.
    static std::string Escape(const std::string& text);
};
} // namespace Korvane::Releases
