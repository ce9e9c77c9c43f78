#include "updatemanager/src/report/InstallReportSender.h"

#include "common/CLog.h"
#include "updatemanager/src/net/HttpDownload.h"

#include <Poco/URI.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Korvane::UpdateManager
{
namespace
{
const char* const Channel = "web";

struct Pending
{
    HttpDownload http;
    std::atomic<bool> done{false};
    std::thread thread;
};

// Never destroyed: a report left behind may still end after main has returned.
struct PendingReports
{
    std::mutex guard;
    std::condition_variable done;
    std::list<std::shared_ptr<Pending>> list;
};
PendingReports& Reports()
{
    static PendingReports* const reports = new PendingReports;
    return *reports;
}

std::string Encoded(const std::string& text)
{
    std::string encoded;
    Poco::URI::encode(text, "!#$&'()*+,/:;=?@[]%\"<>\\^`{|} ", encoded);
    return encoded;
}
} // namespace

bool InstallReportSender::Enabled()
{
#if KORVANE_INSTALL_REPORTS
    return true;
#else
    return false;
#endif
}

std::string InstallReportSender::BuildReportUrl(const std::string& server, const InstallOutcome& report)
{
    std::string url = server + "/api/report?type=" + Encoded(report.type) + "&sku=" + Encoded(report.sku) +
                      "&version=" + Encoded(report.version) + "&outcome=" + Encoded(report.outcome) +
                      "&code=" + std::to_string(report.code) +
                      "&bucket=" + (report.bucket ? std::to_string(*report.bucket) : std::string()) +
                      "&delivery=" + Encoded(report.delivery);
    if (report.machine)
        url += "&machine=" + Encoded(*report.machine);
    if (!report.affinity.empty())
        url += "&affinity=" + Encoded(report.affinity);
    return url;
}

void InstallReportSender::Send(const std::string& server, const InstallOutcome& report)
{
    if (!Enabled())
        return;
    if (!report.bucket)
    {
        CLog::Instance()->log(Channel, LOG_INFO, "Install report of ", report.sku, " ", report.version,
                              " not sent: this machine has no rollout bucket");
        return;
    }
    const std::string url = BuildReportUrl(server, report);
    auto entry = std::make_shared<Pending>();
    // The relaunch waits for it at most RelaunchWait, so no single step may take longer.
    entry->http.setTimeout(RelaunchWait);
    PendingReports& reports = Reports();
    const std::lock_guard<std::mutex> lock(reports.guard);
    entry->thread = std::thread([entry, url, &reports] {
        std::string problem;
        try
        {
            entry->http.request(url, {});
            // The server's answer is empty (204) or ignored; only its status counts.
            const int code = entry->http.getResponseCode();
            if (code < 200 || code > 299)
                problem = code > 0 ? "answer " + std::to_string(code) : "no answer";
        }
        catch (const std::exception& e)
        {
            problem = e.what();
        }
        if (!problem.empty())
            CLog::Instance()->log(Channel, LOG_WARNING, "Install report to ", HttpDownload::RedactedUrl(url),
                                  " failed: ", problem);
        {
            const std::lock_guard<std::mutex> lock(reports.guard);
            entry->done.store(true);
        }
        reports.done.notify_all();
    });
    reports.list.push_back(entry);
}

void InstallReportSender::WaitForPending(std::chrono::milliseconds budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    PendingReports& reports = Reports();
    std::unique_lock<std::mutex> lock(reports.guard);
    reports.done.wait_until(lock, deadline, [&reports] {
        for (const auto& entry : reports.list)
            if (!entry->done.load())
                return false;
        return true;
    });
    for (const auto& entry : reports.list)
    {
        if (entry->done.load())
        {
            lock.unlock();
            entry->thread.join();
            lock.lock();
        }
        else
        {
            // Left to end by itself: the thread owns what it uses.
            entry->http.requestStop();
            entry->thread.detach();
        }
    }
    reports.list.clear();
}
} // namespace Korvane::UpdateManager
