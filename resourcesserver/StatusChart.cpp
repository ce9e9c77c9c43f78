#include "resourcesserver/StatusChart.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace Korvane::Releases
{
namespace
{
constexpr int kWidth = 720;
constexpr int kHeight = 220;
constexpr int kLeft = 44;
constexpr int kRight = 12;
constexpr int kTop = 12;
constexpr int kBottom = 28;
// Completed installs in cool colours, failed ones in warm colours drawn
// thicker and on top: a failed line stands out even where both lie at zero.
const char* const kCompleteColours[] = {"#1d4ed8", "#0f766e", "#6d28d9", "#0369a1", "#4d7c0f", "#334155"};
const char* const kFailedColours[] = {"#dc2626", "#ea580c", "#c026d3", "#b45309", "#e11d48", "#9f1239"};
constexpr std::size_t kPalette = sizeof kCompleteColours / sizeof *kCompleteColours;

const char* Colour(bool failed, std::size_t index)
{
    // Indexed apart: GCC 12 with -fsanitize=undefined gets a subscript of the
    // conditional of the two arrays wrong for the second one.
    const std::size_t at = index % kPalette;
    return failed ? kFailedColours[at] : kCompleteColours[at];
}

// Failed lines of several versions, often all at zero, take turns along
// the line: each shows its dashes in the others' gaps.
std::string Dashes(bool failed, std::size_t index, std::size_t versions)
{
    if (!failed)
        return "";
    if (versions < 2)
        return " stroke-dasharray=\"7 3\"";
    return " stroke-dasharray=\"6 " + std::to_string(6 * (versions - 1)) + "\" stroke-dashoffset=\"" +
           std::to_string(6 * (index % kPalette)) + "\"";
}

const char* Width(bool failed)
{
    return failed ? "3" : "2";
}

int64_t NiceCeiling(int64_t value)
{
    int64_t step = 1;
    while (step * 10 < value)
        step *= 10;
    for (const int64_t factor : {1, 2, 5, 10})
        if (step * factor >= value)
            return step * factor;
    return value;
}
} // namespace

std::string StatusChart::Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    return out;
}

std::string StatusChart::Svg(const std::vector<ReportStore::Period>& hours, int64_t startSeconds, int hourCount)
{
    // version -> per hour (complete, failed)
    std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> series;
    int64_t highest = 0;
    for (const ReportStore::Period& period : hours)
    {
        const int64_t index = (period.start - startSeconds) / 3600;
        if (index < 0 || index >= hourCount)
            continue;
        auto& values = series[period.version];
        values.resize(static_cast<std::size_t>(hourCount));
        values[static_cast<std::size_t>(index)].first += period.totals.complete;
        values[static_cast<std::size_t>(index)].second += period.totals.failed;
        highest = std::max({highest, values[static_cast<std::size_t>(index)].first,
                            values[static_cast<std::size_t>(index)].second});
    }
    const int64_t top = NiceCeiling(std::max<int64_t>(highest, 1));
    const double plotWidth = kWidth - kLeft - kRight;
    const double plotHeight = kHeight - kTop - kBottom;
    const auto x = [&](int64_t index) { return kLeft + plotWidth * static_cast<double>(index) / std::max(1, hourCount - 1); };
    const auto y = [&](int64_t value) { return kTop + plotHeight * (1 - static_cast<double>(value) / static_cast<double>(top)); };

    std::ostringstream svg;
    svg.setf(std::ios::fixed);
    svg.precision(1);
    svg << "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << kWidth << " " << kHeight
        << "\" role=\"img\" aria-label=\"Installs per hour\">";
    // Horizontal grid with its values, and one mark per day.
    const int lines = top % 4 == 0 ? 4 : top % 5 == 0 ? 5 : top % 2 == 0 ? 2 : 1;
    for (int line = 0; line <= lines; ++line)
    {
        const int64_t value = top * line / lines;
        svg << "<line class=\"grid\" x1=\"" << kLeft << "\" x2=\"" << kWidth - kRight << "\" y1=\"" << y(value)
            << "\" y2=\"" << y(value) << "\"/><text class=\"axis\" x=\"" << kLeft - 6 << "\" y=\"" << y(value) + 4
            << "\" text-anchor=\"end\">" << value << "</text>";
    }
    for (int64_t index = 0; index < hourCount; ++index)
    {
        const int64_t at = startSeconds + index * 3600;
        if (at % 86400 != 0)
            continue;
        svg << "<line class=\"day\" x1=\"" << x(index) << "\" x2=\"" << x(index) << "\" y1=\"" << kTop << "\" y2=\""
            << kHeight - kBottom << "\"/><text class=\"axis\" x=\"" << x(index) + 3 << "\" y=\"" << kHeight - 10
            << "\">"
            << Escape(Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(at)),
                                                      "%b %e"))
            << "</text>";
    }
    for (const bool failed : {false, true})
    {
        std::size_t colour = 0;
        for (const auto& [version, values] : series)
        {
            svg << "<polyline class=\"series\" data-version=\"" << Escape(version) << "\" data-outcome=\""
                << (failed ? "failed" : "complete") << "\" fill=\"none\" stroke=\"" << Colour(failed, colour)
                << "\" stroke-width=\"" << Width(failed) << "\"" << Dashes(failed, colour, series.size())
                << " points=\"";
            ++colour;
            for (std::size_t index = 0; index < values.size(); ++index)
                svg << (index ? " " : "") << x(static_cast<int64_t>(index)) << ","
                    << y(failed ? values[index].second : values[index].first);
            svg << "\"><title>" << Escape(version) << (failed ? " failed" : " completed") << "</title></polyline>";
        }
    }
    if (series.empty())
        svg << "<text class=\"empty\" x=\"" << kWidth / 2 << "\" y=\"" << kHeight / 2
            << "\" text-anchor=\"middle\">No reports in these hours</text>";
    svg << "</svg>";
    // The legend and the counts as HTML under it: readable and copyable.
    svg << "<ul class=\"legend\">";
    std::size_t colour = 0;
    for (const auto& [version, values] : series)
    {
        for (const bool failed : {false, true})
            svg << "<li><svg class=\"key\" viewBox=\"0 0 28 10\"><line x1=\"0\" y1=\"5\" x2=\"28\" y2=\"5\" stroke=\""
                << Colour(failed, colour) << "\" stroke-width=\"" << Width(failed) << "\"" << Dashes(failed, 0, 1)
                << "/></svg>" << Escape(version) << (failed ? " failed" : " completed") << "</li>";
        ++colour;
    }
    svg << "</ul>";
    if (series.empty())
        return svg.str();
    svg << "<table class=\"chart-counts\"><tr><th>Release</th><th>Completed</th><th>Failed</th><th>Failed share</th>"
        << "</tr>";
    for (const auto& [version, values] : series)
    {
        int64_t complete = 0;
        int64_t failed = 0;
        for (const auto& [done, broken] : values)
        {
            complete += done;
            failed += broken;
        }
        char share[32];
        std::snprintf(share, sizeof share, "%.1f%%",
                      static_cast<double>(failed) * 100 / static_cast<double>(std::max<int64_t>(complete + failed, 1)));
        svg << "<tr data-version=\"" << Escape(version) << "\"><td>" << Escape(version) << "</td><td>" << complete
            << "</td><td>" << failed << "</td><td>" << share << "</td></tr>";
    }
    svg << "</table>";
    return svg.str();
}
} // namespace Korvane::Releases
