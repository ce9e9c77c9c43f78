// Step downs end to end with the real binaries: publish-release signs,
// resources-server serves, and the real updater built with the tests' release
// key installs (under Xvfb, with a home of its own). Once 2.0 is installed, a
// validly signed older answer replayed from a host of the test's is refused
// with nothing downloaded; the maker's rollback, and a halt that the server
// makes by itself, are signed step downs and install.
#include "tests/support/BuildPaths.h"
#include "tests/support/CapturedChildProcess.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestReleaseKey.h"
#include "tests/support/UpdaterRun.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbSession.h"
#include "updatemanager/src/report/RolloutBucket.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <memory>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

namespace
{
const std::string kSignedUpdater = TestBinDir() + "/updater-test-signed";
const std::string kResources = "/api/resources/soft/demo/windows/latest";
} // namespace

class StepDownEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = XvfbSession::UpdaterUnavailable(kSignedUpdater); !why.empty())
            GTEST_SKIP() << why;
        display = std::make_unique<XvfbSession>();
        key = TestReleaseKey::WritePem(bench.dir / "release-key.pem").string();
        fs::create_directories(bench.dir / "home" / "Downloads");
    }

    // Publishes version signed; its installer writes the version into $KORVANE_TEST_INSTALLED.
    void Publish(const std::string& version, std::vector<std::string> extra = {})
    {
        const fs::path installer = bench.dir / "in" / version / "demo-setup.sh";
        WriteShellScript(installer, "[ \"$1\" = /VERYSILENT ] || exit 3\nprintf " + version +
                                        " > \"$KORVANE_TEST_INSTALLED\"\n");
        std::vector<std::string> words{"--sku",     "demo",    "--installer",   installer.string(),
                                       "--version", version,   "--signing-key", key};
        words.insert(words.end(), extra.begin(), extra.end());
        const auto [code, output] = bench.Publish(words);
        ASSERT_EQ(code, 0) << output;
    }

    // Runs the signed updater against server; its exit code, and in installed
    // the version it installed (empty for none).
    int Update(const std::string& server, std::string& installed)
    {
        const fs::path file = bench.dir / "installed";
        fs::remove(file);
        setenv("KORVANE_TEST_INSTALLED", file.string().c_str(), 1);
        const int code = UpdaterRun::Run(kSignedUpdater, {"--product-sku", "demo", "--server", server, "--", "/bin/true"},
                                         display->Display(), bench.dir / "home", output);
        unsetenv("KORVANE_TEST_INSTALLED");
        installed = fs::exists(file) ? ReadFile(file) : "";
        return code;
    }

    ReleaseBench bench{TestBinDir()};
    std::unique_ptr<XvfbSession> display;
    std::string key;
    std::string output;
};

TEST_F(StepDownEndToEndTest, AReplayedOlderReleaseIsRefusedAndTheMakersRollbackInstalls)
{
    Publish("1.0");
    auto server = bench.StartServer();
    // What a host on the path keeps of the signed 1.0 answer, to replay it later.
    const HttpAnswer old = HttpProbe::Fetch(bench.url + kResources);
    ASSERT_EQ(old.status, 200);
    ASSERT_NE(old.body.find("\"signature\""), std::string::npos) << old.body;

    Publish("2.0");
    std::string installed;
    ASSERT_EQ(Update(bench.url, installed), 0) << output;
    ASSERT_EQ(installed, "2.0");

    // The replayed answer points at the real 1.0 installer, which is never fetched.
    TestHttpServer replay;
    replay.Serve(kResources, Reply::Of(old.body));
    EXPECT_EQ(Update(replay.Url(""), installed), 1) << output;
    EXPECT_EQ(installed, "");
    EXPECT_TRUE(fs::is_empty(bench.dir / "home" / "Downloads"));
    EXPECT_EQ(ReadFile(bench.accessLog).find("/1.0-"), std::string::npos) << "the 1.0 installer was fetched";

    // The maker's rollback, signed: 1.0 installs, and installs again.
    const auto [code, rolledBack] = bench.Publish({"--sku", "demo", "--rollback", "--signing-key", key});
    ASSERT_EQ(code, 0) << rolledBack;
    EXPECT_EQ(rolledBack.find("warning"), std::string::npos) << rolledBack;
    EXPECT_EQ(Update(bench.url, installed), 0) << output;
    EXPECT_EQ(installed, "1.0");
    EXPECT_EQ(Update(bench.url, installed), 0) << output;
    EXPECT_EQ(installed, "1.0") << "the same version installs again";
    // And the replayed 1.0, signed without the step down, is now the installed version: taken too.
    EXPECT_EQ(Update(replay.Url(""), installed), 0) << output;
    EXPECT_EQ(installed, "1.0");
}

// 2.0 rolled out to 10 %; the server halts it by itself on a failed report,
// with no key: the machine that installed 2.0 takes the step down to 1.0 that
// publish-release signed when it published the rollout.
TEST_F(StepDownEndToEndTest, AfterTheServersOwnHaltTheMachinesOn2Get1)
{
    if (!fs::is_regular_file("/etc/machine-id"))
        GTEST_SKIP() << "this system has no /etc/machine-id to cover";
    const std::vector<std::string> unshare = MountNamespaceWords();
    if (unshare.empty())
        GTEST_SKIP() << "this process may not make a mount namespace (unshare --mount)";
    // A machine inside the 10 %.
    std::string identifier;
    for (int n = 0; identifier.empty(); ++n)
        if (const std::string candidate = ReleaseBench::Md5("machine " + std::to_string(n));
            Korvane::UpdateManager::RolloutBucket::Derive(candidate, "demo") < 100)
            identifier = candidate;
    const fs::path machineId = bench.dir.WriteFile("machine-id", identifier + "\n");
    const int bucket = Korvane::UpdateManager::RolloutBucket::Derive(identifier, "demo");

    Publish("1.0");
    Publish("2.0", {"--rollout", "10", "--halt-after", "2", "--halt-above", "40%"});
    // The other machines' reports below all come from loopback: one sender.
    auto server = bench.StartServer({"--reports-per-address", "1000"});
    const auto update = [&](std::string& installed) {
        const fs::path file = bench.dir / "installed";
        fs::remove(file);
        std::vector<std::string> words = unshare;
        const std::vector<std::string> rest{"sh", "-c",
                                            "mount --bind \"$1\" /etc/machine-id || exit 125; shift; exec \"$@\"",
                                            "sh", machineId.string(), kSignedUpdater, "--product-sku", "demo",
                                            "--server", bench.url, "--", "/bin/true"};
        words.insert(words.end(), rest.begin(), rest.end());
        CapturedChildProcess updater("/usr/bin/unshare", words,
                                     {{"DISPLAY", display->Display()},
                                      {"HOME", (bench.dir / "home").string()},
                                      {"XDG_CONFIG_HOME", (bench.dir / "home" / ".config").string()},
                                      {"KORVANE_TEST_INSTALLED", file.string()}});
        const int code = updater.Wait();
        output = updater.Output();
        installed = fs::exists(file) ? ReadFile(file) : "";
        return code;
    };
    std::string installed;
    ASSERT_EQ(update(installed), 0) << output;
    ASSERT_EQ(installed, "2.0") << "bucket " << bucket;

    // Twenty other machines of the share fail to install 2.0: 20 of 21 failed,
    // surely above 40 %.
    for (int n = 1; n <= 20; ++n)
    {
        const int other = (bucket + n) % 100;
        const HttpAnswer report =
            HttpProbe::Fetch(bench.url + "/api/report?type=soft&sku=demo&version=2.0&outcome=error&code=1&bucket=" +
                             std::to_string(other) + "&delivery=whole");
        ASSERT_EQ(report.status, 204);
    }
    const fs::path record = fs::path(bench.releases) / "channels" / "stable" / "demo" / "release.json";
    ASSERT_TRUE(WaitFor([&] { return ReadFile(record).find("\"halted\"") != std::string::npos; }))
        << ReadFile(record);

    EXPECT_EQ(update(installed), 0) << output;
    EXPECT_EQ(installed, "1.0");
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}
