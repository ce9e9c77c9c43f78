#include "resourcesserver/StatusPage.h"

#include "resourcesserver/StatusChart.h"
#include "resourcesserver/StatusReport.h"

#include <Poco/Base64Encoder.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>

#include <openssl/sha.h>

#include <sstream>

namespace Korvane::Releases
{
namespace
{
const char* const kStyle =
    "body{font:15px/1.45 system-ui,'DejaVu Sans',sans-serif;margin:0;background:#f4f5f7;color:#1f2933}"
    "header{background:#1f2933;color:#fff;padding:14px 28px}header h1{margin:0;font-size:20px}"
    "header p{margin:2px 0 0;color:#c5cbd3;font-size:13px}main{padding:18px 28px;max-width:1100px}"
    "section{background:#fff;border:1px solid #d9dde3;border-radius:8px;padding:16px 20px;margin:0 0 18px}"
    "h2{margin:0 0 8px;font-size:18px}h2 small{color:#66707c;font-weight:normal}"
    "table{border-collapse:collapse;margin:6px 0 10px}th{text-align:left;color:#66707c;font-weight:normal;white-space:nowrap;"
    "padding:3px 18px 3px 0}td{padding:3px 18px 3px 0}"
    ".badge{display:inline-block;border-radius:10px;padding:1px 10px;font-size:13px}"
    ".live{background:#dcfce7;color:#166534}.partial{background:#dbeafe;color:#1e40af}"
    ".halted{background:#fee2e2;color:#991b1b;font-weight:bold}.reason{color:#991b1b}"
    ".chart{width:100%;max-width:720px;height:auto;display:block}"
    ".grid{stroke:#e5e7eb}.day{stroke:#cbd2d9;stroke-dasharray:2 3}.axis,.empty{fill:#66707c;font-size:11px}"
    ".legend{list-style:none;padding:0;margin:4px 0 0;font-size:13px}.legend li{display:inline-block;"
    "margin-right:18px}.key{width:28px;height:10px;margin-right:6px}"
    ".chart-counts{font-size:13px}.chart-counts th,.chart-counts td{text-align:right;padding:2px 0 2px 18px}"
    ".chart-counts th:first-child,.chart-counts td:first-child{text-align:left;padding-left:0}"
    ".note{color:#66707c;font-size:13px}";

std::string StyleHash()
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(kStyle), std::char_traits<char>::length(kStyle), digest);
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.write(reinterpret_cast<const char*>(digest), sizeof digest);
    encoder.close();
    return out.str();
}

std::string Iso(const Poco::Timestamp& time)
{
    return Poco::DateTimeFormatter::format(time, "%Y-%m-%d %H:%M UTC");
}

std::string Schedule(const RolloutPlan& plan)
{
    if (plan.Schedule().empty())
        return "fixed";
    std::string steps;
    for (const int step : plan.Schedule())
        steps += (steps.empty() ? "" : " → ") + std::to_string(step) + "%";
    const int64_t seconds = plan.StepSeconds();
    const std::string every = seconds % 86400 == 0   ? std::to_string(seconds / 86400) + " d"
                              : seconds % 3600 == 0  ? std::to_string(seconds / 3600) + " h"
                              : seconds % 60 == 0    ? std::to_string(seconds / 60) + " min"
                                                     : std::to_string(seconds) + " s";
    return steps + ", one step every " + every;
}

std::string Counts(const ReportStore::Totals& totals)
{
    std::string text = std::to_string(totals.complete) + " completed, " + std::to_string(totals.failed) + " failed";
    if (totals.Counted() > 0)
    {
        char share[32];
        std::snprintf(share, sizeof share, " (%.1f%% failed)",
                      static_cast<double>(totals.failed) * 100 / static_cast<double>(totals.Counted()));
        text += share;
    }
    return text;
}
} // namespace

StatusPage::StatusPage(ServerContext& context) : context(context) {}

Reply StatusPage::Answer(bool json, const std::string& authorization) const
{
    if (!context.statusCredentials)
        return Reply::Error(404, "not found");
    if (!context.statusCredentials->Accepts(authorization))
    {
        Reply reply = Reply::Error(401, "authentication required");
        reply.Set("WWW-Authenticate", "Basic realm=\"status\", charset=\"UTF-8\"");
        return reply;
    }
    Reply reply;
    if (json)
    {
        std::ostringstream out;
        StatusReport::Gather(context, Poco::Timestamp()).ToObject()->stringify(out);
        reply.body = out.str();
        reply.Set("Content-Type", "application/json");
    }
    else
    {
        reply.body = Html();
        reply.Set("Content-Type", "text/html; charset=utf-8");
        reply.Set("Content-Security-Policy", "default-src 'none'; style-src 'sha256-" + StyleHash() +
                                                 "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        reply.Set("X-Frame-Options", "DENY");
        reply.Set("Referrer-Policy", "no-referrer");
    }
    reply.Set("X-Content-Type-Options", "nosniff");
    reply.Set("Cache-Control", "no-store");
    return reply;
}

std::string StatusPage::Html() const
{
    const StatusReport report = StatusReport::Gather(context, Poco::Timestamp());
    const auto e = StatusChart::Escape;
    std::ostringstream html;
    html << "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         << "<title>Releases: status</title><style>" << kStyle << "</style></head><body>"
         << "<header><h1>Releases</h1><p>Status at " << e(Iso(report.now)) << "; installs per hour over the last "
         << StatusReport::kChartHours / 24 << " days</p></header><main>";
    if (!report.counting)
        html << "<p class=\"note\">The report database cannot be opened: install reports are not counted.</p>";
    if (report.products.empty())
        html << "<p class=\"note\">Nothing is published yet.</p>";
    for (const StatusReport::Product& product : report.products)
    {
        const ReleaseRecord& record = product.current;
        const RolloutPlan& plan = record.rollout;
        html << "<section class=\"product\" data-sku=\"" << e(record.sku) << "\" data-channel=\"" << e(record.channel)
             << "\"><h2>" << e(record.name.empty() ? record.sku : record.name) << " <small>" << e(record.sku) << " on "
             << e(record.channel) << "</small></h2><table>";
        html << "<tr><th>Current release</th><td class=\"current\">" << e(record.version) << "</td><td>published "
             << e(record.published) << "</td></tr>";
        html << "<tr><th>Rollout</th><td class=\"share\">";
        if (plan.IsHalted())
            html << "<span class=\"badge halted\">halted</span>";
        else if (product.share >= 100)
            html << "<span class=\"badge live\">100%</span>";
        else
            html << "<span class=\"badge partial\">" << product.share << "%</span>";
        html << "</td><td>";
        if (plan.IsHalted())
            html << "<span class=\"reason\">" << e(plan.HaltReason()) << "</span> (" << e(plan.HaltedAt())
                 << "); everyone gets the previous release until the rollout is resumed";
        else
        {
            html << e(Schedule(plan));
            if (product.nextStep)
                html << "; next step " << e(Iso(*product.nextStep));
        }
        html << "</td></tr>";
        html << "<tr><th>Halts by itself</th><td colspan=\"2\">";
        if (record.haltRule)
            html << e(record.haltRule->Words());
        else
            html << "no";
        html << "</td></tr>";
        html << "<tr><th>Reports of " << e(record.version) << "</th><td colspan=\"2\" class=\"counts\">"
             << e(Counts(product.currentTotals)) << "</td></tr>";
        if (record.previous)
            html << "<tr><th>Previous release</th><td class=\"previous\">" << e(record.previous->version)
                 << "</td><td class=\"counts\">" << e(Counts(product.previousTotals)) << "</td></tr>";
        if (record.rolledBack)
            html << "<tr><th>Taken back</th><td class=\"rolled-back\">" << e(record.rolledBack->version)
                 << " <span class=\"badge halted\">rolled back</span></td><td class=\"counts\">"
                 << e(Counts(product.rolledBackTotals)) << "</td></tr>";
        html << "</table>"
             << StatusChart::Svg(product.hours, report.chartStart, StatusReport::kChartHours) << "</section>";
    }
    html << "<p class=\"note\">The same numbers: <a href=\"" << StatusPage::kJsonPath << "\">status.json</a></p>"
         << "</main></body></html>\n";
    return html.str();
}
} // namespace Korvane::Releases
