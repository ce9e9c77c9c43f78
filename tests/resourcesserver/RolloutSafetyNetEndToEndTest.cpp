// The rollout's safety net with distinct machines at distinct addresses: a
// network namespace per host on one bridge, and for the real updater its own
// /etc/machine-id in a mount namespace. Each case runs through
// resources-server, and the first three also through nginx serving an export
// with publish-release --tally over nginx's own access log. Forged reports
// are sent by HTTP from inside a host; only the canary's machines run the
// real updater, whose failing installs must halt it.
//
// Release 1.0 names a Windows no machine has (platform-min 999): a machine
// answered 1.0 ends at once, having installed nothing.
#include "releasechange/ReportStore.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/CapturedChildProcess.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/NetworkTestHosts.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbSession.h"
#include "updatemanager/src/report/InstallReportSender.h"
#include "updatemanager/src/report/MachinePseudonym.h"
#include "updatemanager/src/report/RolloutBucket.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using namespace Korvane::Test;
namespace fs = boost::filesystem;
using Korvane::Releases::ReportStore;

namespace
{
const std::string kUpdater = TestBinDir() + "/updater";

std::string Pseudonym(int machine)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016x", 0x5eed0000 + machine);
    return text;
}

std::string Report(const std::string& outcome, int bucket, const std::string& machine, const std::string& version = "2.0")
{
    return "/api/report?type=soft&sku=demo&version=" + version + "&outcome=" + outcome +
           "&code=" + (outcome == "error" ? "7" : "0") + "&bucket=" + std::to_string(bucket) +
           "&delivery=whole&machine=" + machine;
}
} // namespace

class RolloutSafetyNetEndToEndTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        nginx = GetParam();
        if (nginx && !NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";
    }

    // Host 0 forges, the others are machines of their own, and the last one
    // settles. Returns why they cannot be made here (empty: made).
    std::string MakeHosts(int count)
    {
        hosts = std::make_unique<NetworkTestHosts>(count + 1);
        return hosts->skipReason;
    }

    void PublishRelease(const std::string& version, const std::string& body, const std::vector<std::string>& extra)
    {
        const auto [code, output] = bench.PublishRecordingInstaller(version, body, extra);
        ASSERT_EQ(code, 0) << output;
    }

    // 1.0 to everyone, then a failing 2.0 with the rollout words.
    void PublishReleases(const std::vector<std::string>& rollout)
    {
        PublishRelease("1.0", "exit 0", {"--platform-min", "999"});
        PublishRelease("2.0", "exit 7", rollout);
    }

    // resources-server, or nginx over an export, on the bridge's address.
    void StartFront()
    {
        if (!nginx)
        {
            server = bench.StartServer({"--listen", hosts->gateway, "--status-auth-file",
                                        bench.dir.WriteFile("status.auth", "maker:s3cret\n").string()});
            base = bench.url;
            log = bench.accessLog;
            return;
        }
        const unsigned short port = ReleaseBench::FreePort();
        base = "http://" + hosts->gateway + ":" + std::to_string(port);
        const auto [code, output] =
            bench.Publish({"--export", (bench.dir / "export").string(), "--public-url", base, "--listen",
                           hosts->gateway + ":" + std::to_string(port)});
        ASSERT_EQ(code, 0) << output;
        nginxServer = std::make_unique<NginxServer>(bench.dir / "nginx", bench.dir / "export" / "nginx-server.conf",
                                                    base);
        ASSERT_TRUE(nginxServer->Running()) << nginxServer->Diagnostics();
        log = bench.dir / "nginx" / "access.log";
    }

    // Sends the targets from inside the host over a kept-alive connection;
    // all are answered 204.
    void SendFrom(int host, const std::vector<std::string>& targets)
    {
        int answered = 0;
        ASSERT_TRUE(hosts->RunIn(host, [&] {
            for (const int status : HttpProbe::FetchAll(base, targets))
                answered += status == 204 ? 1 : 0;
        }));
        EXPECT_EQ(answered, static_cast<int>(targets.size())) << "host " << host;
        sent += static_cast<int>(targets.size());
    }

    // Everything sent so far is counted: the server's writer has recorded it,
    // or --tally has read nginx's log.
    void Settle()
    {
        ASSERT_TRUE(WaitFor([&] { return ReleaseBench::ReportsLogged(log) >= sent; }, std::chrono::seconds(20)))
            << ReleaseBench::ReportsLogged(log) << " of " << sent << " logged";
        if (nginx)
        {
            const auto [code, output] = bench.Publish({"--tally", log.string()});
            ASSERT_EQ(code, 0) << output;
            tallied = output;
            return;
        }
        // Reports are recorded in order: one more, of 1.0 from a host of
        // its own, counted means all before it are.
        const int64_t before = Totals("1.0").complete;
        SendFrom(hosts->Count() - 1, {Report("complete", 999 - settled++, Pseudonym(9000 + sent), "1.0")});
        ASSERT_TRUE(WaitFor([&] { return Totals("1.0").complete > before; }, std::chrono::seconds(20)));
    }

    ReportStore::Totals Totals(const std::string& version) const
    {
        ReportStore store(ReportStore::FileIn(bench.releases));
        return store.TotalsOf({"soft", "demo", "stable", version});
    }

    std::string HaltReason() const
    {
        boost::property_tree::ptree record;
        boost::property_tree::read_json(
            (fs::path(bench.releases) / "channels" / "stable" / "demo" / "release.json").string(), record);
        return record.get<std::string>("rollout.halted.reason", "");
    }

    std::unique_ptr<NetworkTestHosts> hosts;
    bool nginx = false;
    ReleaseBench bench{TestBinDir()};
    std::unique_ptr<CapturedChildProcess> server;
    std::unique_ptr<NginxServer> nginxServer;
    std::string base;
    fs::path log;
    int sent = 0;
    int settled = 0;
    std::string tallied;
};

TEST_P(RolloutSafetyNetEndToEndTest, ACanaryWhoseEveryInstallFailsHaltsItselfWithinAFewMachines)
{
    if (!Korvane::UpdateManager::InstallReportSender::Enabled())
        GTEST_SKIP() << "built with KORVANE_INSTALL_REPORTS off";
    if (const std::string why = XvfbSession::UpdaterUnavailable(kUpdater); !why.empty())
        GTEST_SKIP() << why;
    if (!fs::is_regular_file("/etc/machine-id"))
        GTEST_SKIP() << "this system has no /etc/machine-id to cover";
    const std::vector<std::string> unshare = MountNamespaceWords();
    if (unshare.empty())
        GTEST_SKIP() << "this process may not make a mount namespace (unshare --mount)";
    if (const std::string why = MakeHosts(6); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(hosts->failure, "");
    XvfbSession display;
    PublishReleases({"--rollout", "1"}); // buckets 0 to 9, the default rule
    StartFront();

    // Machines of the canary's ten buckets, each on a host of its own.
    std::vector<std::string> identifiers;
    for (int candidate = 0; identifiers.size() < 5; ++candidate)
    {
        const std::string identifier = ReleaseBench::Md5("canary " + std::to_string(candidate));
        if (Korvane::UpdateManager::RolloutBucket::Derive(identifier, "demo") < 10)
            identifiers.push_back(identifier);
    }
    std::vector<std::unique_ptr<CapturedChildProcess>> running;
    for (std::size_t i = 0; i < identifiers.size(); ++i)
    {
        const fs::path machine = bench.dir / "machines" / std::to_string(i);
        bench.dir.WriteFile("machines/" + std::to_string(i) + "/machine-id", identifiers[i] + "\n");
        fs::create_directories(machine / "home" / "Downloads");
        std::vector<std::string> words = hosts->Exec(static_cast<int>(i) + 1);
        words.push_back("/usr/bin/unshare");
        words.insert(words.end(), unshare.begin(), unshare.end());
        words.insert(words.end(), {"sh", "-c", "mount --bind \"$1\" /etc/machine-id || exit 125; shift; exec \"$@\"",
                                   "sh", (machine / "machine-id").string(), kUpdater, "--product-sku", "demo",
                                   "--server", base, "--", "/bin/true"});
        const std::string program = words.front();
        words.erase(words.begin());
        running.push_back(std::make_unique<CapturedChildProcess>(
            program, words,
            std::map<std::string, std::string>{{"DISPLAY", display.Display()},
                                               {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"},
                                               {"HOME", (machine / "home").string()},
                                               {"XDG_CONFIG_HOME", (machine / "home" / ".config").string()},
                                               {"KORVANE_TEST_INSTALLED", (machine / "installed").string()}}));
    }
    const int expected = static_cast<int>(running.size());
    const bool reported = WaitFor([&] {
        for (auto& process : running)
            if (!process->Running())
                return true; // ended early: fails below at once
        return ReleaseBench::ReportsLogged(log) >= expected;
    });
    for (auto& process : running)
        process->Signal(SIGTERM);
    for (std::size_t i = 0; i < running.size(); ++i)
    {
        EXPECT_EQ(running[i]->Wait(), 0) << running[i]->Output();
        EXPECT_EQ(ReadFile(bench.dir / "machines" / std::to_string(i) / "installed"), "2.0");
    }
    ASSERT_TRUE(reported) << ReleaseBench::ReportsLogged(log) << " of " << expected << " reports logged";
    // Each came from its own address with its own pseudonym: all count.
    EXPECT_NE(ReadFile(log).find("&machine=" +
                                 Korvane::UpdateManager::MachinePseudonym::Derive(identifiers[0], "demo")),
              std::string::npos);
    sent = expected;
    if (nginx)
        Settle();
    else
        ASSERT_TRUE(server->WaitForOutput("resources-server: halted demo 2.0 on stable"));
    const std::string reason = "5 of 5 installs failed (100%), above 5% with 95% confidence";
    EXPECT_EQ(HaltReason(), reason) << tallied;
    if (!nginx)
    {
        const HttpAnswer page = HttpProbe::Fetch(base + "/status", "GET",
                                                 {{"Authorization", "Basic bWFrZXI6czNjcmV0"}}); // maker:s3cret
        EXPECT_NE(page.body.find(reason), std::string::npos) << page.body;
        EXPECT_NE(page.body.find("halts by itself once at least 5 installs are counted"), std::string::npos);
    }
}

TEST_P(RolloutSafetyNetEndToEndTest, OneHostsForgedFailuresInAndOutsideTheShareDoNotHaltIt)
{
    if (const std::string why = MakeHosts(1); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(hosts->failure, "");
    PublishReleases({"--rollout", "10"});
    StartFront();
    std::vector<std::string> forged;
    for (int i = 0; i < 200; ++i)
        forged.push_back(Report("error", i % 2 ? 100 + i * 4 : i % 100, Pseudonym(i)));
    SendFrom(0, forged);
    Settle();
    EXPECT_EQ(HaltReason(), "") << tallied;
    EXPECT_EQ(Totals("2.0").failed, 4) << tallied;
}

TEST_P(RolloutSafetyNetEndToEndTest, AHostsFloodOfCompletesCannotBlindTheRuleToRealFailures)
{
    if (const std::string why = MakeHosts(16); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(hosts->failure, "");
    PublishReleases({"--rollout", "10"});
    StartFront();
    std::vector<std::string> forged;
    for (int i = 0; i < 10000; ++i)
        forged.push_back(Report("complete", i % 100, Pseudonym(i)));
    SendFrom(0, forged);
    Settle();
    EXPECT_EQ(Totals("2.0").complete, 4) << tallied;
    // Fifteen machines of the share fail, each from its own address.
    for (int machine = 1; machine <= 15; ++machine)
        SendFrom(machine, {Report("error", machine * 6, Pseudonym(20000 + machine))});
    Settle();
    EXPECT_NE(HaltReason().find("installs failed"), std::string::npos) << tallied;
}

TEST_P(RolloutSafetyNetEndToEndTest, OneFailureInFortyMachinesDoesNotHaltAndBucketsOutsideTheShareNeverCount)
{
    if (GetParam())
        GTEST_SKIP() << "through resources-server only";
    if (const std::string why = MakeHosts(41); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(hosts->failure, "");
    PublishReleases({"--rollout", "10"});
    StartFront();
    for (int machine = 1; machine <= 40; ++machine)
    {
        // Each also claims a failure from a bucket that was never offered 2.0.
        SendFrom(machine, {Report(machine == 7 ? "error" : "complete", machine * 2, Pseudonym(machine)),
                           Report("error", 100 + machine * 20, Pseudonym(100 + machine))});
    }
    Settle();
    EXPECT_EQ(HaltReason(), "");
    EXPECT_EQ(Totals("2.0").complete, 39);
    EXPECT_EQ(Totals("2.0").failed, 1);
}

INSTANTIATE_TEST_SUITE_P(Fronts, RolloutSafetyNetEndToEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "NginxAndTally" : "ResourcesServer";
                         });
