// Delta updates end to end with the real programs: publish-release makes the
// patches of 1.0, 2.0 and 2.1, the real updater in a real window under Xvfb
// finds 2.0 in its installer cache, downloads only the patch (as the
// server's access log shows), rebuilds 2.1 byte for byte, runs it and keeps
// it for the next update. Against resources-server and against nginx serving
// an export, unsigned and signed; each way the patch can fail ends with the
// whole installer installed and nothing wrong left behind.
#include "tests/support/BuildPaths.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/SimilarReleases.h"
#include "tests/support/TestReleaseKey.h"
#include "tests/support/UpdaterRun.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbSession.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

namespace
{
const std::string kUpdater = TestBinDir() + "/updater";
const std::string kSignedUpdater = TestBinDir() + "/updater-test-signed";

// The access log's lines of downloads from the product's installer folder.
std::vector<std::string> Fetches(const std::string& log, const std::string& sku)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("GET /installers/stable/" + sku + "/") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// The access log's install reports of the product.
std::vector<std::string> Reports(const std::string& log, const std::string& sku)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("GET /api/report?") != std::string::npos && line.find("sku=" + sku + "&") != std::string::npos)
            lines.push_back(line);
    return lines;
}

std::string ReadMachineId()
{
    std::ifstream in("/etc/machine-id");
    std::string id;
    std::getline(in, id);
    return id;
}

std::vector<fs::path> Patches(const fs::path& folder)
{
    std::vector<fs::path> patches;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
        if (it->path().extension() == ".zst")
            patches.push_back(it->path());
    return patches;
}

// The status after the quoted request line, as both servers log it.
int Status(const std::string& line)
{
    const std::size_t open = line.find('"');
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    return close == std::string::npos ? 0 : std::atoi(line.c_str() + close + 1);
}

bool IsPatch(const std::string& line, int status = 200)
{
    return line.find("/from-") != std::string::npos && line.find(".zst") != std::string::npos &&
           Status(line) == status;
}

bool IsInstaller(const std::string& line)
{
    return line.find("/demo-setup.sh") != std::string::npos && Status(line) == 200;
}
} // namespace

class PatchedUpdateEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = XvfbSession::UpdaterUnavailable(kUpdater); !why.empty())
            GTEST_SKIP() << why;
        display = std::make_unique<XvfbSession>();
        product = bench.dir / "product";
        downloads = bench.dir / "home" / "Downloads";
        fs::create_directories(downloads);
        bench.dir.WriteFile("product/run", "#!/bin/sh\necho \"started $(cat '" + (product / "version").string() +
                                               "')\" >> '" + (product / "started").string() + "'\n");
        fs::permissions(product / "run", fs::owner_all);
    }

    // Release n of version: a script installer that installs version, with
    // the bulk of a real installer behind it, mostly the same in every release.
    std::string Installer(const std::string& version, int n) const
    {
        return "#!/bin/sh\n[ \"$1\" = /VERYSILENT ] || exit 3\nprintf " + version + " > '" +
               (product / "version").string() + "'\nexit 0\n" + releases.Release(n);
    }

    void PublishThree(const std::string& sku, const std::vector<std::string>& extra = {})
    {
        const std::pair<const char*, int> versions[] = {{"1.0", 1}, {"2.0", 2}, {"2.1", 3}};
        for (const auto& [version, n] : versions)
        {
            const fs::path file = bench.dir.WriteFile("staging/" + sku + "/" + version + "/demo-setup.sh",
                                                      Installer(version, n));
            std::vector<std::string> arguments{"--sku", sku, "--installer", file.string(), "--version", version};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            const auto [code, output] = bench.Publish(arguments);
            ASSERT_EQ(code, 0) << output;
        }
    }

    fs::path Cached(const std::string& sku) const
    {
        return bench.dir / "home/.local/share/Korvane/installers" / ("soft-" + sku + ".installer");
    }

    // Installs 1.0 locally with the 2.0 installer kept in the cache (spoilt by the caller if it likes).
    void Prepare(const std::string& sku, const std::function<void(std::string&)>& spoil = {})
    {
        fs::remove(product / "started");
        bench.dir.WriteFile("product/version", "1.0");
        std::string kept = Installer("2.0", 2);
        if (spoil)
            spoil(kept);
        bench.dir.WriteFile(Cached(sku).lexically_relative(bench.dir.path()).string(), kept);
    }

    int Update(const std::string& sku, const std::string& server, const std::string& binary = kUpdater)
    {
        return UpdaterRun::Run(binary, {"--product-sku", sku, "--server", server, "--", (product / "run").string()},
                               display->Display(), bench.dir / "home", output);
    }

    // 2.1 installed and started, the rebuilt (or downloaded) installer kept
    // in the cache byte for byte, nothing left in Downloads.
    void ExpectInstalled(const std::string& sku)
    {
        EXPECT_EQ(ReadFile(product / "version"), "2.1") << output;
        EXPECT_TRUE(WaitFor([&] { return fs::exists(product / "started"); }));
        EXPECT_EQ(ReadFile(Cached(sku)), Installer("2.1", 3));
        EXPECT_TRUE(fs::is_empty(downloads)) << fs::directory_iterator(downloads)->path();
        for (fs::directory_iterator it(Cached(sku).parent_path()), end; it != end; ++it)
        {
            const std::string name = it->path().filename().string();
            // Beside the kept installer, a signed build remembers the release it installed.
            EXPECT_TRUE(name[0] != '.' && (it->path().extension() == ".installer" ||
                                           it->path().extension() == ".release"))
                << name;
        }
    }

    // The export served by nginx on a free port; its address goes to base.
    std::unique_ptr<NginxServer> ServeExport(std::string& base)
    {
        base = "http://127.0.0.1:" + std::to_string(ReleaseBench::FreePort());
        const auto [code, exported] = bench.Publish({"--export", (bench.dir / "export").string(), "--public-url", base,
                                                     "--listen", base.substr(std::string("http://").size())});
        EXPECT_EQ(code, 0) << exported;
        if (code != 0)
            return nullptr;
        return std::make_unique<NginxServer>(bench.dir / "nginx", bench.dir / "export" / "nginx-server.conf", base);
    }

    ReleaseBench bench{TestBinDir()};
    SimilarReleases releases{512 * 1024};
    std::unique_ptr<XvfbSession> display;
    fs::path product;
    fs::path downloads;
    std::string output;
};

TEST_F(PatchedUpdateEndToEndTest, FromResourcesServerOnlyThePatchIsDownloadedAndEveryFailureFallsBack)
{
    PublishThree("demo");
    PublishThree("swapped");
    PublishThree("changed");
    // The patch from 2.0 of "changed" is altered on the host after publishing.
    for (const fs::path& patch : Patches(fs::path(bench.releases) / "installers/stable/changed"))
        if (patch.parent_path().filename().string().rfind("2.1-", 0) == 0)
        {
            std::string bytes = ReadFile(patch);
            bytes[bytes.size() / 2] ^= 0x20;
            fs::remove(patch);
            std::ofstream(patch.string(), std::ios::binary) << bytes;
        }
    auto server = bench.StartServer();

    Prepare("demo");
    EXPECT_EQ(Update("demo", bench.url), 0) << output;
    ExpectInstalled("demo");
    // Swapped on disk: the kept file no longer is 2.0, so no patch starts from it.
    Prepare("swapped", [](std::string& kept) { kept[kept.size() - 10] ^= 1; });
    EXPECT_EQ(Update("swapped", bench.url), 0) << output;
    ExpectInstalled("swapped");
    Prepare("changed");
    EXPECT_EQ(Update("changed", bench.url), 0) << output;
    ExpectInstalled("changed");

    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
    const std::string log = ReadFile(bench.accessLog);
    // demo: the patch alone; swapped: the installer alone; changed: the patch, then the installer.
    const std::vector<std::string> demo = Fetches(log, "demo");
    ASSERT_EQ(demo.size(), 1u) << log;
    EXPECT_TRUE(IsPatch(demo[0])) << demo[0];
    const std::vector<std::string> swapped = Fetches(log, "swapped");
    ASSERT_EQ(swapped.size(), 1u) << log;
    EXPECT_TRUE(IsInstaller(swapped[0])) << swapped[0];
    const std::vector<std::string> changed = Fetches(log, "changed");
    ASSERT_EQ(changed.size(), 2u) << log;
    EXPECT_TRUE(IsPatch(changed[0])) << changed[0];
    EXPECT_TRUE(IsInstaller(changed[1])) << changed[1];

    // Each install report says how its installer came; a machine without an
    // identifier sends none.
    if (!ReadMachineId().empty())
        for (const auto& [sku, delivery] : {std::pair<std::string, std::string>{"demo", "patch"},
                                           {"swapped", "whole"}, {"changed", "whole"}})
        {
            const std::vector<std::string> reports = Reports(log, sku);
            ASSERT_EQ(reports.size(), 1u) << log << output;
            EXPECT_NE(reports[0].find("outcome=complete"), std::string::npos) << reports[0];
            EXPECT_NE(reports[0].find("delivery=" + delivery), std::string::npos) << reports[0];
        }
}

TEST_F(PatchedUpdateEndToEndTest, SignedFromNginxServingAnExportAndAPatchThatWillNotDownload)
{
    if (!NginxServer::Installed())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";
    const fs::path key = TestReleaseKey::WritePem(bench.dir / "release-key.pem");
    PublishThree("demo", {"--signing-key", key.string()});
    std::string base;
    std::unique_ptr<NginxServer> nginx = ServeExport(base);
    ASSERT_TRUE(nginx && nginx->Running()) << (nginx ? nginx->Diagnostics() : "");

    Prepare("demo");
    EXPECT_EQ(Update("demo", base, kSignedUpdater), 0) << output;
    ExpectInstalled("demo");
    // The export loses the patches: the answer still lists them, nginx answers 404.
    for (const fs::path& patch : Patches(bench.dir / "export" / "installers"))
        fs::remove(patch);
    Prepare("demo");
    EXPECT_EQ(Update("demo", base, kSignedUpdater), 0) << output;
    ExpectInstalled("demo");

    nginx.reset(); // its log is whole once it has stopped
    const std::vector<std::string> fetched = Fetches(ReadFile(bench.dir / "nginx" / "access.log"), "demo");
    ASSERT_EQ(fetched.size(), 3u);
    EXPECT_TRUE(IsPatch(fetched[0])) << fetched[0];
    EXPECT_TRUE(IsPatch(fetched[1], 404)) << fetched[1];
    EXPECT_TRUE(IsInstaller(fetched[2])) << fetched[2];
}
