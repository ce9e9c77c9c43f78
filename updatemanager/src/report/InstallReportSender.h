#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace Korvane::UpdateManager
{
// One install outcome told to the resources server that was asked, as
//   GET {server}/api/report?type=T&sku=S&version=V&outcome=O&code=N&bucket=B&delivery=D[&machine=M][&affinity=C]
// outcome: "complete", "error" (with the installer's exit code) or "refused"
// (the release or its download failed verification). Nothing in it names the
// user or the machine: the bucket is one of 1000 shared by many machines,
// and the machine's pseudonym (MachinePseudonym) differs for every product.
struct InstallOutcome
{
    std::string type;
    std::string sku;
    std::string version;
    std::string outcome;
    long long code = 0;
    std::optional<int> bucket;
    std::optional<std::string> machine; // the machine's pseudonym for the product
    // "whole" or "patch": how the installer came.
    std::string delivery = "whole";
    std::string affinity;
};

// Sends each report once on a thread of its own, through HttpDownload (the
// same proxy, redirect and TLS rules as every other request), never again:
// a failed report is one log line. Built with KORVANE_INSTALL_REPORTS off, it
// sends nothing.
class InstallReportSender
{
public:
    // The most the relaunch waits for reports still on their way, in all.
    static constexpr std::chrono::milliseconds RelaunchWait{2000};

    static bool Enabled();
    static std::string BuildReportUrl(const std::string& server, const InstallOutcome& report);
    // Returns at once. A report without a bucket (a machine without a
    // readable identifier) could not be counted and is not sent.
    static void Send(const std::string& server, const InstallOutcome& report);
    // Waits for the reports still being sent, at most budget in all; those
    // not done by then are stopped and left behind.
    static void WaitForPending(std::chrono::milliseconds budget = RelaunchWait);
};
} // namespace Korvane::UpdateManager
