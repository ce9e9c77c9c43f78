// The real updater, in a real window under Xvfb, updating a product published
// with publish-release: served by resources-server, and by nginx from an
// export. The installer is a script that installs 2.0; the updater then starts
// the product again, which reports its version.
#include "tests/support/NginxServer.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbSession.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

namespace
{
const std::string kUpdater = std::string(KORVANE_TEST_BIN_DIR) + "/updater";

void WriteScript(const fs::path& path, const std::string& body)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::owner_all | fs::group_read | fs::group_exe | fs::others_read | fs::others_exe);
}
} // namespace

class UpdaterEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!fs::exists(kUpdater))
            GTEST_SKIP() << "the updater is not built (KORVANE_BUILD_GUI=OFF)";
        if (!XvfbSession::Installed())
            GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
        display = std::make_unique<XvfbSession>();

        // The installed product 1.0 and its relaunch program, which records
        // the version it finds installed.
        product = bench.dir / "product";
        fs::create_directories(product);
        std::ofstream((product / "version").string()) << "1.0";
        WriteScript(product / "run", "echo \"started $(cat '" + (product / "version").string() + "')\" >> '" +
                                         (product / "started").string() + "'\n");
        // Release 2.0: a script installer that installs 2.0 when run silently.
        const fs::path installer = bench.dir / "staging" / "demo-setup.sh";
        WriteScript(installer,
                    "[ \"$1\" = /VERYSILENT ] || exit 3\nprintf 2.0 > '" + (product / "version").string() + "'\n");
        const auto [code, output] = bench.Publish(
            {"--sku", "demo", "--installer", installer.string(), "--version", "2.0", "--platform-min", "2.6"});
        ASSERT_EQ(code, 0) << output;
        // A zip release on a second channel: unpacked next to the download.
        zipContent = "unpacked 2.1";
        const fs::path zip = bench.dir / "staging" / "demo-2.1.zip";
        bench.dir.WriteFile("staging/zip/readme.txt", zipContent);
        ASSERT_EQ(CapturedChildProcess::Run("/usr/bin/zip",
                                    {"-j", "-q", zip.string(), (bench.dir / "staging/zip/readme.txt").string()})
                      .first,
                  0);
        ASSERT_EQ(bench.Publish({"--sku", "demo", "--channel", "beta", "--installer", zip.string(), "--version", "2.1"})
                      .first,
                  0);
        downloads = bench.dir / "home" / "Downloads";
        fs::create_directories(downloads);
    }

    // Runs the updater to its end; its exit code.
    int Update(const std::string& server, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> arguments{"--product-sku", "demo", "--server", server};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("--");
        arguments.push_back((product / "run").string());
        CapturedChildProcess updater(kUpdater, arguments,
                             {{"DISPLAY", display->Display()},
                              {"LSAN_OPTIONS", "suppressions=" KORVANE_SOURCE_DIR
                                               "/tests/lsan-system-libraries.supp:print_suppressions=0"},
                              {"HOME", (bench.dir / "home").string()},
                              {"XDG_CONFIG_HOME", (bench.dir / "home" / ".config").string()}});
        // Generous: a sanitizer build on a busy machine is slow, and a stuck
        // updater must fail the test rather than hang it.
        if (!WaitFor([&] { return !updater.Running(); }, std::chrono::seconds(240)))
        {
            updater.Signal(SIGKILL);
            ADD_FAILURE() << "the updater did not finish: " << updater.Output();
        }
        const int code = updater.Wait();
        output = updater.Output();
        return code;
    }

    void ExpectUpdatedAndRelaunched()
    {
        EXPECT_EQ(ReadFile(product / "version"), "2.0");
        EXPECT_TRUE(WaitFor([&] { return fs::exists(product / "started"); }));
        EXPECT_EQ(ReadFile(product / "started"), "started 2.0\n") << output;
        // The installer and its confirm file are gone after the install.
        EXPECT_FALSE(fs::exists(downloads / "demo-setup.sh"));
        EXPECT_FALSE(fs::exists(downloads / "demo-setup.sh.confirm"));
    }

    ReleaseBench bench{KORVANE_TEST_BIN_DIR};
    std::unique_ptr<XvfbSession> display;
    fs::path product;
    fs::path downloads;
    std::string zipContent;
    std::string output;
};

TEST_F(UpdaterEndToEndTest, UpdatesFromResourcesServerAndRelaunchesTheProduct)
{
    auto server = bench.StartServer();
    EXPECT_EQ(Update(bench.url), 0) << output;
    ExpectUpdatedAndRelaunched();
    const std::string log = ReadFile(bench.accessLog);
    EXPECT_NE(log.find("\"GET /api/resources/soft/demo/windows/latest\" 200 "), std::string::npos) << log;
    EXPECT_NE(log.find("/demo-setup.sh\" 200 "), std::string::npos) << log;
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}

TEST_F(UpdaterEndToEndTest, TheAffinityChannelsZipReleaseIsUnpackedBesideTheDownload)
{
    auto server = bench.StartServer();
    EXPECT_EQ(Update(bench.url, {"--affinity", "beta"}), 0) << output;
    EXPECT_EQ(ReadFile(downloads / "readme.txt"), zipContent);
    EXPECT_FALSE(fs::exists(downloads / "demo-2.1.zip"));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(product / "started"); }));
    EXPECT_EQ(ReadFile(product / "version"), "1.0"); // the stable installer did not run
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}

TEST_F(UpdaterEndToEndTest, UpdatesFromNginxServingAnExport)
{
    if (!NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";
    const std::string base = "http://127.0.0.1:" + std::to_string(ReleaseBench::FreePort());
    const fs::path exportDir = bench.dir / "export";
    const auto [code, exported] = bench.Publish(
        {"--export", exportDir.string(), "--public-url", base, "--listen", base.substr(std::string("http://").size())});
    ASSERT_EQ(code, 0) << exported;
    NginxServer nginx(bench.dir / "nginx", exportDir / "nginx-server.conf", base);
    ASSERT_TRUE(nginx.Running()) << nginx.Diagnostics();

    EXPECT_EQ(Update(base), 0) << output;
    ExpectUpdatedAndRelaunched();
}

TEST_F(UpdaterEndToEndTest, AReleaseThatDoesNotSupportThisSystemInstallsNothing)
{
    const fs::path installer = bench.dir / "staging" / "demo-setup.sh";
    ASSERT_EQ(
        bench.Publish({"--sku", "demo", "--installer", installer.string(), "--version", "3.0", "--platform-min", "999"})
            .first,
        0);
    auto server = bench.StartServer();
    EXPECT_EQ(Update(bench.url), 1) << output;
    EXPECT_EQ(ReadFile(product / "version"), "1.0");
    EXPECT_FALSE(fs::exists(product / "started"));
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}
