// The real updater, in a real window under Xvfb, updating a product published
// with publish-release: served by resources-server, and by nginx from an
// export. The installer is a script that installs 2.0; the updater then starts
// the product again, which reports its version.
#include "releasechange/ReportStore.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TestReleaseKey.h"
#include "tests/support/UpdaterRun.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbSession.h"
#include "updatemanager/src/report/InstallReportSender.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

namespace
{
const std::string kUpdater = TestBinDir() + "/updater";
// The updater built with the tests' release key: it installs signed releases only.
const std::string kSignedUpdater = TestBinDir() + "/updater-test-signed";
} // namespace

class UpdaterEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = XvfbSession::UpdaterUnavailable(kUpdater); !why.empty())
            GTEST_SKIP() << why;
        display = std::make_unique<XvfbSession>();

        // The installed product 1.0 and its relaunch program, which records
        // the version it finds installed.
        product = bench.dir / "product";
        fs::create_directories(product);
        std::ofstream((product / "version").string()) << "1.0";
        WriteShellScript(product / "run", "echo \"started $(cat '" + (product / "version").string() + "')\" >> '" +
                                         (product / "started").string() + "'\n");
        // Release 2.0: a script installer that installs 2.0 when run silently.
        const fs::path installer = bench.dir / "staging" / "demo-setup.sh";
        WriteShellScript(installer,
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
    int Update(const std::string& server, const std::vector<std::string>& extra = {},
               const std::string& binary = kUpdater)
    {
        std::vector<std::string> arguments{"--product-sku", "demo", "--server", server};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("--");
        arguments.push_back((product / "run").string());
        return UpdaterRun::Run(binary, arguments, display->Display(), bench.dir / "home", output);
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

    // Exports the releases folder and serves the export with nginx on a free
    // loopback port, whose address goes to base; null when the export fails.
    std::unique_ptr<NginxServer> ServeExport(std::string& base)
    {
        base = "http://127.0.0.1:" + std::to_string(ReleaseBench::FreePort());
        const fs::path exportDir = bench.dir / "export";
        const auto [code, exported] = bench.Publish({"--export", exportDir.string(), "--public-url", base, "--listen",
                                                     base.substr(std::string("http://").size())});
        EXPECT_EQ(code, 0) << exported;
        if (code != 0)
            return nullptr;
        return std::make_unique<NginxServer>(bench.dir / "nginx", exportDir / "nginx-server.conf", base);
    }

    // Publishes the 2.0 installer again as 2.0.1, signed with the tests' key.
    void PublishSigned()
    {
        const fs::path key = TestReleaseKey::WritePem(bench.dir / "release-key.pem");
        const auto [code, published] =
            bench.Publish({"--sku", "demo", "--installer", (bench.dir / "staging" / "demo-setup.sh").string(),
                           "--version", "2.0.1", "--signing-key", key.string()});
        ASSERT_EQ(code, 0) << published;
    }

    ReleaseBench bench{TestBinDir()};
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
    // Stopped first: a line is written just after its answer has gone out.
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
    const std::string log = ReadFile(bench.accessLog);
    EXPECT_NE(log.find("\"GET /api/resources/soft/demo/windows/latest\" 200 "), std::string::npos) << log;
    EXPECT_NE(log.find("/demo-setup.sh\" 200 "), std::string::npos) << log;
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
    std::string base;
    const std::unique_ptr<NginxServer> nginx = ServeExport(base);
    ASSERT_TRUE(nginx && nginx->Running()) << (nginx ? nginx->Diagnostics() : "");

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

// ---------------------------------------------------------------------------
// Signed releases, with the updater built with the tests' release key.

TEST_F(UpdaterEndToEndTest, SignedUpdateFromResourcesServer)
{
    PublishSigned();
    auto server = bench.StartServer();
    EXPECT_EQ(Update(bench.url, {}, kSignedUpdater), 0) << output;
    ExpectUpdatedAndRelaunched();
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}

TEST_F(UpdaterEndToEndTest, SignedUpdateFromNginxServingAnExport)
{
    if (!NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";
    PublishSigned();
    std::string base;
    const std::unique_ptr<NginxServer> nginx = ServeExport(base);
    ASSERT_TRUE(nginx && nginx->Running()) << (nginx ? nginx->Diagnostics() : "");

    EXPECT_EQ(Update(base, {}, kSignedUpdater), 0) << output;
    ExpectUpdatedAndRelaunched();
}

// Unsigned, or swapped on the host after signing: the signed updater
// installs neither, and leaves no downloaded file behind.
TEST_F(UpdaterEndToEndTest, UnsignedOrTamperedReleasesAreRefusedBySignedUpdaters)
{
    auto server = bench.StartServer();
    // The unsigned 2.0 that SetUp published: refused with the answer.
    EXPECT_EQ(Update(bench.url, {}, kSignedUpdater), 1) << output;
    EXPECT_FALSE(fs::exists(downloads / "demo-setup.sh"));

    // Signed, then swapped for a script of the same size that the server
    // measures afresh: size and MD5 fit the new file, the signature does not.
    PublishSigned();
    fs::path served;
    for (fs::recursive_directory_iterator it(fs::path(bench.releases) / "installers" / "stable" / "demo"), end;
         it != end; ++it)
        if (it->path().filename() == "demo-setup.sh" && it->path().parent_path().filename().string().rfind("2.0.1-", 0) == 0)
            served = it->path();
    ASSERT_FALSE(served.empty());
    std::string evil = ReadFile(served);
    const std::string from = "printf 2.0";
    const std::size_t at = evil.find(from);
    ASSERT_NE(at, std::string::npos) << evil;
    evil.replace(at, from.size(), "printf 6.6");
    fs::remove(served);
    WriteShellScript(served, evil.substr(std::string("#!/bin/sh\n").size()));

    EXPECT_EQ(Update(bench.url, {}, kSignedUpdater), 0) << output;
    EXPECT_EQ(ReadFile(product / "version"), "1.0");
    // Nothing was installed: the product is started again as it was.
    EXPECT_EQ(ReadFile(product / "started"), "started 1.0\n");
    EXPECT_FALSE(fs::exists(downloads / "demo-setup.sh"));
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
    const std::string log = ReadFile(bench.accessLog);
    EXPECT_NE(log.find("/demo-setup.sh\" 200 "), std::string::npos) << "downloaded, then refused: " << log;
    if (!Korvane::UpdateManager::InstallReportSender::Enabled() || !fs::is_regular_file("/etc/machine-id"))
        return;
    // The refusal is reported, and counts as a failed install of 2.0.1.
    EXPECT_NE(log.find("&version=2.0.1&outcome=refused&code=0&bucket="), std::string::npos) << log;
    Korvane::Releases::ReportStore store(Korvane::Releases::ReportStore::FileIn(bench.releases));
    const auto totals = store.TotalsOf({"soft", "demo", "stable", "2.0.1"});
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(totals.complete, 0);
}
