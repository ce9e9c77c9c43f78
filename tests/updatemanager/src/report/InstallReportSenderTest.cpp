// Install reports against a real HTTP server on loopback: what one carries
// (and nothing else), one request per outcome whatever the answer, and a
// wait that a server holding its answer cannot hold up for good.
#include "updatemanager/src/report/InstallReportSender.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Korvane::UpdateManager;
using Korvane::Test::LogCapture;
using Korvane::Test::Reply;
using Korvane::Test::TestHttpServer;

namespace
{
InstallOutcome Outcome(const std::string& outcome, long long code)
{
    InstallOutcome report;
    report.type = "soft";
    report.sku = "demo";
    report.version = "2.0";
    report.outcome = outcome;
    report.code = code;
    report.bucket = 42;
    report.machine = "b0e14d21d9c131ea";
    report.affinity = "beta";
    return report;
}
} // namespace

TEST(InstallReportSenderTest, EachOutcomeIsOneRequestCarryingTheReleaseAndNothingOfTheMachine)
{
    if (!InstallReportSender::Enabled())
        GTEST_SKIP() << "built with KORVANE_INSTALL_REPORTS off";
    TestHttpServer server;
    server.Serve("/api/report", Reply::Of("", 204));
    InstallReportSender::Send(server.Url(""), Outcome("error", 1603));
    InstallReportSender::Send(server.Url(""), Outcome("complete", 0));
    InstallReportSender::WaitForPending();
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> targets{requests[0].target, requests[1].target};
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets[0], "/api/report?type=soft&sku=demo&version=2.0&outcome=complete&code=0&bucket=42"
                          "&delivery=whole&machine=b0e14d21d9c131ea&affinity=beta");
    EXPECT_EQ(targets[1], "/api/report?type=soft&sku=demo&version=2.0&outcome=error&code=1603&bucket=42"
                          "&delivery=whole&machine=b0e14d21d9c131ea&affinity=beta");
    for (const auto& request : requests)
    {
        EXPECT_EQ(request.method, "GET");
        for (const auto& [name, value] : request.headers)
            EXPECT_TRUE(name == "Host" || name == "Connection" || name == "User-Agent" || name == "Accept-Encoding")
                << name << ": " << value;
    }
}

TEST(InstallReportSenderTest, AFailedReportIsOneLogLineAndNeverSentAgain)
{
    if (!InstallReportSender::Enabled())
        GTEST_SKIP() << "built with KORVANE_INSTALL_REPORTS off";
    LogCapture log({"web"});
    TestHttpServer server;
    server.Serve("/api/report", Reply::Of("busy", 503));
    InstallReportSender::Send(server.Url(""), Outcome("refused", 0));
    // Without a bucket nothing could count it: it is not sent at all.
    InstallOutcome unbucketed = Outcome("complete", 0);
    unbucketed.bucket.reset();
    InstallReportSender::Send(server.Url(""), unbucketed);
    InstallReportSender::WaitForPending();
    InstallReportSender::WaitForPending();
    EXPECT_EQ(server.RequestCount(), 1u);
    int failures = 0;
    for (const std::string& line : log.Lines())
        failures += line.find("Install report to ") != std::string::npos && line.find("failed: answer 503") != std::string::npos;
    EXPECT_EQ(failures, 1);
}

TEST(InstallReportSenderTest, TheWaitEndsWhileAServerStillHoldsItsAnswer)
{
    if (!InstallReportSender::Enabled())
        GTEST_SKIP() << "built with KORVANE_INSTALL_REPORTS off";
    TestHttpServer server;
    Reply held = Reply::Of("x", 200);
    held.stallAfter = 0;
    server.Serve("/api/report", held);
    InstallReportSender::Send(server.Url(""), Outcome("complete", 0));
    ASSERT_TRUE(server.WaitForStall());
    // Returns with the report still held (bounded by its budget, not by the server).
    InstallReportSender::WaitForPending(std::chrono::milliseconds(100));
    EXPECT_EQ(server.RequestCount(), 1u);
    server.Stop();
}
