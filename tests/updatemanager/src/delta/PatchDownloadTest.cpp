// The downloader's patch route against a real HTTP server: the installer
// rebuilt from the kept one and a patch, checked as a download, and every way
// a patch or the kept file can be wrong, each ending with the whole installer
// downloaded, a log line saying why, and nothing else left in the folder.
#include "updatemanager/src/download/BackgroundDownloader.h"

#include "tests/support/LogCapture.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/SimilarReleases.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPatch.h"
#include "tests/support/WaitFor.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

using namespace Korvane::Test;
using Korvane::UpdateManager::BackgroundDownloader;
using Korvane::UpdateManager::DownloadRequest;
using Korvane::UpdateManager::DownloadState;
using Korvane::UpdateManager::OfferedPatch;
namespace fs = boost::filesystem;

namespace
{
std::set<std::string> Targets(const TestHttpServer& server)
{
    std::set<std::string> targets;
    for (const RecordedRequest& request : server.Requests())
        targets.insert(request.target);
    return targets;
}

std::set<std::string> FilesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        names.insert(it->path().filename().string());
    return names;
}
} // namespace

class PatchDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base = releases.Release(1);
        target = releases.Release(2);
        patch = MakeTestPatch(base, target);
        kept = dir.WriteFile("cache/soft-demo.installer", base);
        fs::create_directories(downloads);
        server.Serve("/setup.exe", Reply::Of(target));
        server.Serve("/patch.zst", Reply::Of(patch));
    }

    DownloadRequest Request(bool signedRelease = false) const
    {
        DownloadRequest request;
        request.url = server.Url("/setup.exe");
        request.destination = (downloads / "setup.exe").string();
        request.checksum = ReleaseBench::Md5(target);
        request.expectedSize = static_cast<int64_t>(target.size());
        if (signedRelease)
        {
            request.sha256 = ReleaseBench::Sha256(target);
            request.kind = "program";
        }
        request.baseInstaller = kept.string();
        request.patches.push_back(Offer(patch));
        return request;
    }

    OfferedPatch Offer(const std::string& bytes, const std::string& path = "/patch.zst") const
    {
        OfferedPatch offer;
        offer.sourceSha256 = ReleaseBench::Sha256(base);
        offer.url = server.Url(path);
        offer.size = bytes.size();
        offer.checksum = ReleaseBench::Md5(bytes);
        return offer;
    }

    DownloadState Run(const DownloadRequest& request)
    {
        downloader.startDownload(request);
        EXPECT_TRUE(WaitFor([&] {
            const DownloadState state = downloader.getState();
            return state != DownloadState::Idle && state != DownloadState::Downloading;
        }));
        return downloader.getState();
    }

    TempDir dir;
    fs::path downloads = dir / "Downloads";
    SimilarReleases releases{300 * 1024};
    std::string base;
    std::string target;
    std::string patch;
    fs::path kept;
    TestHttpServer server;
    BackgroundDownloader downloader;
};

TEST_F(PatchDownloadTest, RebuildsTheInstallerFromTheKeptOneAndThePatchAlone)
{
    for (const bool signedRelease : {false, true})
    {
        SCOPED_TRACE(signedRelease ? "signed" : "unsigned");
        fs::remove(downloads / "setup.exe");
        LogCapture log({"download"});
        ASSERT_EQ(Run(Request(signedRelease)), DownloadState::Complete);
        EXPECT_EQ(ReadFile(downloads / "setup.exe"), target);
        EXPECT_EQ(downloader.getChecksum(), ReleaseBench::Md5(target));
        EXPECT_DOUBLE_EQ(downloader.getProgress(), 1.0);
        EXPECT_EQ(Targets(server), std::set<std::string>{"/patch.zst"});
        EXPECT_EQ(FilesIn(downloads), std::set<std::string>{"setup.exe"});
        EXPECT_EQ(ReadFile(kept), base); // the kept file is only read
        bool rebuilt = false;
        for (const std::string& line : log.Messages("download"))
            rebuilt = rebuilt || line.find("Rebuilt") != std::string::npos;
        EXPECT_TRUE(rebuilt);
    }
}

TEST_F(PatchDownloadTest, AnyFailureFallsBackToTheWholeInstallerOnceAndSaysWhy)
{
    const std::string longer = target + "more than announced";
    const std::string other = releases.Release(3);
    const std::string wrongPatch = MakeTestPatch(base, other);
    const std::string tooLong = MakeTestPatch(base, longer);
    const std::string flipped = [&] {
        std::string bytes = patch;
        bytes[bytes.size() / 2] ^= 0x55;
        return bytes;
    }();
    const std::string truncated = patch.substr(0, patch.size() / 2);
    const std::string garbage(4000, 'g');
    const struct
    {
        const char* name;
        std::function<void(DownloadRequest&)> spoil;
        const char* reason;
        bool signedRelease = false;
    } cases[] = {
        {"kept file swapped", [&](DownloadRequest&) { dir.WriteFile("cache/soft-demo.installer", other); },
         "none starts from the kept installer", true},
        {"kept file gone", [&](DownloadRequest& r) { r.baseInstaller = (dir / "cache/missing").string(); },
         "the kept installer cannot be read"},
        {"patch not found", [&](DownloadRequest& r) { r.patches = {Offer(patch, "/gone.zst")}; },
         "it could not be downloaded"},
        {"patch of another size announced", [&](DownloadRequest& r) { r.patches.front().size += 1; },
         "it could not be downloaded"},
        {"patch changed on the host",
         [&](DownloadRequest&) { server.Serve("/patch.zst", Reply::Of(flipped)); }, "fails its size or MD5 check"},
        {"patch rebuilds another file", [&](DownloadRequest& r) { r.patches = {Offer(wrongPatch, "/wrong.zst")}; },
         "the rebuilt installer fails its checks", true},
        {"patch makes more than the installer",
         [&](DownloadRequest& r) { r.patches = {Offer(tooLong, "/long.zst")}; }, "more than the announced size"},
        {"patch cut short", [&](DownloadRequest& r) { r.patches = {Offer(truncated, "/cut.zst")}; },
         "the patch ends early"},
        {"patch that is no patch", [&](DownloadRequest& r) { r.patches = {Offer(garbage, "/garbage.zst")}; },
         "does not decode"},
        {"patch as large as the installer",
         [&](DownloadRequest& r) { r.patches.front().size = target.size(); }, "not smaller than the installer"},
    };
    server.Serve("/wrong.zst", Reply::Of(wrongPatch));
    server.Serve("/long.zst", Reply::Of(tooLong));
    server.Serve("/cut.zst", Reply::Of(truncated));
    server.Serve("/garbage.zst", Reply::Of(garbage));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(downloads / "setup.exe");
        dir.WriteFile("cache/soft-demo.installer", base);
        server.Serve("/patch.zst", Reply::Of(patch));
        DownloadRequest request = Request(c.signedRelease);
        c.spoil(request);
        LogCapture log({"download"});
        ASSERT_EQ(Run(request), DownloadState::Complete);
        EXPECT_EQ(ReadFile(downloads / "setup.exe"), target);
        EXPECT_EQ(FilesIn(downloads), std::set<std::string>{"setup.exe"});
        std::vector<std::string> said;
        for (const std::string& line : log.Messages("download"))
            if (line.find("not used") != std::string::npos)
                said.push_back(line);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said.front().find(c.reason), std::string::npos) << said.front();
        EXPECT_NE(said.front().find("downloading the whole installer"), std::string::npos) << said.front();
        EXPECT_EQ(server.LastRequest().target, "/setup.exe");
    }
}

TEST_F(PatchDownloadTest, AnInterruptedPatchResumesWithARange)
{
    // A large change, so that the patch outgrows the resume overlap.
    std::mt19937 random(777);
    for (int i = 0; i < 120 * 1024; ++i)
        target.push_back(static_cast<char>(random() & 0xff));
    patch = MakeTestPatch(base, target);
    ASSERT_GT(patch.size(), 2u * BackgroundDownloader::ResumeOverlap);
    Reply cut = Reply::Of(patch);
    cut.cutAfter = static_cast<int64_t>(patch.size()) - 20000;
    server.ServeInTurn("/patch.zst", {cut, Reply::Of(patch)});
    server.Serve("/setup.exe", Reply::Of(target));

    EXPECT_EQ(Run(Request()), DownloadState::Interrupted);
    EXPECT_TRUE(fs::exists(downloads / "setup.exe.patch"));
    EXPECT_FALSE(fs::exists(downloads / "setup.exe"));
    ASSERT_EQ(Run(Request()), DownloadState::Complete);
    EXPECT_EQ(ReadFile(downloads / "setup.exe"), target);
    EXPECT_EQ(server.LastRequest().target, "/patch.zst");
    EXPECT_EQ(server.LastRequest().Header("Range"),
              "bytes=" + std::to_string(patch.size() - 20000 - BackgroundDownloader::ResumeOverlap) + "-");
    EXPECT_EQ(FilesIn(downloads), std::set<std::string>{"setup.exe"});
}
