// The loop closed with the real binaries: updaters as distinct machines
// (each its own /etc/machine-id in a mount namespace, as in the rollout
// tests) install a failing 2.0 published to 10 %, report each failure to the
// server they asked, and the release halts by itself; from then on every
// machine is answered 1.0. Once with resources-server counting as reports
// arrive, once through nginx serving an export with --tally over nginx's
// own access log.
//
// Release 1.0 names a Windows no machine has (platform-min 999): a machine
// answered 1.0 ends at once with exit code 1, having installed nothing.
#include "releasechange/ReportStore.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/CapturedChildProcess.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbSession.h"
#include "updatemanager/src/report/InstallReportSender.h"
#include "updatemanager/src/report/RolloutBucket.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <csignal>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

namespace
{
const std::string kUpdater = TestBinDir() + "/updater";
// Counted failures that halt 2.0 (its --halt-after): kept small so the test is cheap.
constexpr int kHaltAfter = 4;

} // namespace

class InstallReportEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!Korvane::UpdateManager::InstallReportSender::Enabled())
            GTEST_SKIP() << "built with KORVANE_INSTALL_REPORTS off";
        if (const std::string why = XvfbSession::UpdaterUnavailable(kUpdater); !why.empty())
            GTEST_SKIP() << why;
        if (!fs::is_regular_file("/etc/machine-id"))
            GTEST_SKIP() << "this system has no /etc/machine-id to cover";
        unshare = MountNamespaceWords();
        if (unshare.empty())
            GTEST_SKIP() << "this process may not make a mount namespace (unshare --mount)";
        display = std::make_unique<XvfbSession>();
        // Machines inside the 10 % share, and one outside it.
        for (int candidate = 0; inside.size() < kHaltAfter + 1 || outside < 0; ++candidate)
        {
            const std::string identifier = ReleaseBench::Md5("machine " + std::to_string(candidate));
            const int bucket = Korvane::UpdateManager::RolloutBucket::Derive(identifier, "demo");
            if (bucket >= 100 && outside >= 0)
                continue;
            if (bucket < 100 && inside.size() > kHaltAfter)
                continue;
            const int machine = static_cast<int>(identifiers.size());
            identifiers.push_back(identifier);
            bench.dir.WriteFile("machines/" + std::to_string(machine) + "/machine-id", identifier + "\n");
            fs::create_directories(Machine(machine) / "home" / "Downloads");
            (bucket < 100 ? inside.push_back(machine) : void(outside = machine));
        }
        PublishRelease("1.0", "exit 0", {"--platform-min", "999"});
        PublishRelease("2.0", "exit 7",
                       {"--rollout", "10", "--halt-after", std::to_string(kHaltAfter), "--halt-above", "20%"});
    }

    fs::path Machine(int machine) const { return bench.dir / "machines" / std::to_string(machine); }

    void PublishRelease(const std::string& version, const std::string& body, const std::vector<std::string>& extra)
    {
        const auto [code, output] = bench.PublishRecordingInstaller(version, body, extra);
        ASSERT_EQ(code, 0) << output;
    }

    std::unique_ptr<CapturedChildProcess> Start(int machine, const std::string& server) const
    {
        std::vector<std::string> words = unshare;
        const std::vector<std::string> rest{"sh", "-c",
                                            "mount --bind \"$1\" /etc/machine-id || exit 125; shift; exec \"$@\"",
                                            "sh", (Machine(machine) / "machine-id").string(), kUpdater,
                                            "--product-sku", "demo", "--server", server, "--", "/bin/true"};
        words.insert(words.end(), rest.begin(), rest.end());
        const fs::path home = Machine(machine) / "home";
        return std::make_unique<CapturedChildProcess>(
            "/usr/bin/unshare", words,
            std::map<std::string, std::string>{{"DISPLAY", display->Display()},
                                               {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"},
                                               {"HOME", home.string()},
                                               {"XDG_CONFIG_HOME", (home / ".config").string()},
                                               {"KORVANE_TEST_INSTALLED", (Machine(machine) / "installed").string()}});
    }

    // Runs the machines at once on 2.0's failing installer: each reports its
    // failure (seen in log) and then, its window showing "Install failed.",
    // is closed.
    void FailInstalls(const std::vector<int>& machines, const std::string& server, const fs::path& log)
    {
        const int before = ReleaseBench::ReportsLogged(log);
        std::vector<std::unique_ptr<CapturedChildProcess>> running;
        for (const int machine : machines)
            running.push_back(Start(machine, server));
        const bool reported = WaitFor([&] {
            for (auto& process : running)
                if (!process->Running())
                    return true; // ended early: fails below at once
            return ReleaseBench::ReportsLogged(log) >= before + static_cast<int>(machines.size());
        });
        for (auto& process : running)
            process->Signal(SIGTERM);
        for (std::size_t i = 0; i < running.size(); ++i)
        {
            EXPECT_EQ(running[i]->Wait(), 0) << running[i]->Output();
            EXPECT_EQ(ReadFile(Machine(machines[i]) / "installed"), "2.0");
        }
        ASSERT_TRUE(reported) << ReleaseBench::ReportsLogged(log) - before << " of " << machines.size()
                              << " reports logged";
    }

    // Every machine asked now is answered 1.0: it ends at once, installing nothing.
    void ExpectEveryoneGetsTheOldRelease(const std::string& server)
    {
        std::vector<int> asked(inside.begin(), inside.end());
        asked.push_back(outside);
        for (const int machine : asked)
        {
            fs::remove(Machine(machine) / "installed");
            auto process = Start(machine, server);
            EXPECT_EQ(process->Wait(), 1) << "machine " << machine << "\n" << process->Output();
            EXPECT_FALSE(fs::exists(Machine(machine) / "installed"))
                << "machine " << machine << " installed " << ReadFile(Machine(machine) / "installed");
        }
    }

    std::string HaltReason() const
    {
        boost::property_tree::ptree record;
        boost::property_tree::read_json(
            (fs::path(bench.releases) / "channels" / "stable" / "demo" / "release.json").string(), record);
        return record.get<std::string>("rollout.halted.reason", "");
    }

    // The failures counted for 2.0, read from the database itself.
    int64_t CountedFailures() const
    {
        Korvane::Releases::ReportStore store(Korvane::Releases::ReportStore::FileIn(bench.releases));
        const auto totals = store.TotalsOf({"soft", "demo", "stable", "2.0"});
        EXPECT_EQ(totals.complete, 0);
        return totals.failed;
    }

    ReleaseBench bench{TestBinDir()};
    std::unique_ptr<XvfbSession> display;
    std::vector<std::string> unshare;
    std::vector<std::string> identifiers;
    std::vector<int> inside;
    int outside = -1;
};

TEST_F(InstallReportEndToEndTest, ResourcesServerHaltsTheFailingReleaseAsTheReportsArrive)
{
    auto server = bench.StartServer();
    const fs::path log = bench.accessLog;
    // All but one of the machines it takes; the first of them twice, which counts once.
    const std::vector<int> first(inside.begin(), inside.begin() + kHaltAfter - 1);
    FailInstalls(first, bench.url, log);
    // The server records reports on a writer of its own, moments after it answered them.
    EXPECT_TRUE(WaitFor([&] { return CountedFailures() == kHaltAfter - 1; }));
    FailInstalls({first.front()}, bench.url, log);
    EXPECT_EQ(HaltReason(), "");

    FailInstalls({inside[kHaltAfter - 1]}, bench.url, log);
    ASSERT_TRUE(server->WaitForOutput("resources-server: halted demo 2.0 on stable"));
    EXPECT_EQ(HaltReason(), "4 of 4 installs failed (100%), above 20% with 95% confidence");
    // Reports are recorded in order: the repeat before the last, which it did not outweigh.
    EXPECT_EQ(CountedFailures(), kHaltAfter);
    ExpectEveryoneGetsTheOldRelease(bench.url);
}

TEST_F(InstallReportEndToEndTest, NginxLogsTheReportsAndTallyHaltsTheRelease)
{
    if (!NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";
    const unsigned short port = ReleaseBench::FreePort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const fs::path exported = bench.dir / "export";
    const auto exportFolder = [&] {
        const auto [code, output] = bench.Publish(
            {"--export", exported.string(), "--public-url", base, "--listen", "127.0.0.1:" + std::to_string(port)});
        ASSERT_EQ(code, 0) << output;
    };
    exportFolder();
    NginxServer nginx(bench.dir / "nginx", exported / "nginx-server.conf", base);
    ASSERT_TRUE(nginx.Running()) << nginx.Diagnostics();
    const fs::path log = bench.dir / "nginx" / "access.log";

    const std::vector<int> failing(inside.begin(), inside.begin() + kHaltAfter);
    FailInstalls(failing, base, log);
    FailInstalls({failing.front()}, base, log);
    EXPECT_NE(ReadFile(log).find("&version=2.0&outcome=error&code=7&bucket="), std::string::npos)
        << "the installer's exit code is reported";
    const auto [code, output] = bench.Publish({"--tally", log.string()});
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("4 counted, 1 already counted"), std::string::npos) << output;
    EXPECT_EQ(HaltReason(), "4 of 4 installs failed (100%), above 20% with 95% confidence");
    EXPECT_EQ(CountedFailures(), kHaltAfter);

    exportFolder();
    ExpectEveryoneGetsTheOldRelease(base);
}
