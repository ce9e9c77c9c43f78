// The downloader's patch route against a real HTTP server: the installer
// rebuilt from the kept one and a patch, checked as a download, and every way
// a patch or the kept file can be wrong, each ending with the whole installer
// downloaded, a log line saying why, and nothing else left in the folder.
#include "updatemanager/src/download/BackgroundDownloader.h"
#include "updatemanager/src/trust/SSLContextInitializer.h"

#include "tests/support/LogCapture.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/SimilarReleases.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPatch.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/WaitFor.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>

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

std::size_t CountOf(const TestHttpServer& server, const std::string& target)
{
    std::size_t count = 0;
    for (const RecordedRequest& request : server.Requests())
        count += request.target == target ? 1 : 0;
    return count;
}

// A patch host below HTTP: it takes each connection and then either resets
// it once the request has come, or says nothing until it goes away.
class BrokenHost
{
public:
    enum class Manner
    {
        Reset,
        Silent,
    };

    explicit BrokenHost(Manner manner)
        : socket(Poco::Net::SocketAddress("127.0.0.1", 0)), accepting([this, manner] { Serve(manner); })
    {
    }
    ~BrokenHost()
    {
        stopping = true;
        accepting.join();
    }
    BrokenHost(const BrokenHost&) = delete;
    BrokenHost& operator=(const BrokenHost&) = delete;

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(socket.address().port()) + path;
    }

private:
    void Serve(Manner manner)
    {
        const Poco::Timespan slice(0, 50000);
        while (!stopping)
        {
            if (!socket.poll(slice, Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket connection = socket.acceptConnection();
            if (manner == Manner::Silent)
            {
                held.push_back(connection);
                continue;
            }
            // The request first, so that the reset hits a client waiting for its answer.
            char request[4096];
            if (connection.poll(Poco::Timespan(5, 0), Poco::Net::Socket::SELECT_READ))
                connection.receiveBytes(request, sizeof(request));
            connection.setLinger(true, 0);
            connection.close();
        }
    }

    Poco::Net::ServerSocket socket;
    std::atomic<bool> stopping{false};
    std::vector<Poco::Net::StreamSocket> held;
    std::thread accepting;
};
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

    // A large change, so that the patch outgrows the resume overlap.
    void MakeTheChangeLarge()
    {
        std::mt19937 random(777);
        for (int i = 0; i < 120 * 1024; ++i)
            target.push_back(static_cast<char>(random() & 0xff));
        patch = MakeTestPatch(base, target);
        ASSERT_GT(patch.size(), 2u * BackgroundDownloader::ResumeOverlap);
        server.Serve("/setup.exe", Reply::Of(target));
        server.Serve("/patch.zst", Reply::Of(patch));
    }

    // The lines that say the patch was not used.
    static std::vector<std::string> NotUsed(const LogCapture& log)
    {
        std::vector<std::string> said;
        for (const std::string& line : log.Messages("download"))
            if (line.find("not used") != std::string::npos)
                said.push_back(line);
        return said;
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
    ASSERT_EQ(other.size(), target.size());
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
        // Of the same size: only the MD5 tells it from the installer.
        {"patch rebuilds another file, unsigned",
         [&](DownloadRequest& r) { r.patches = {Offer(wrongPatch, "/wrong.zst")}; },
         "the rebuilt installer fails its checks"},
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
        const std::vector<std::string> said = NotUsed(log);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said.front().find(c.reason), std::string::npos) << said.front();
        EXPECT_NE(said.front().find("downloading the whole installer"), std::string::npos) << said.front();
        EXPECT_EQ(server.LastRequest().target, "/setup.exe");
    }
}

// A signed build takes the SHA-256 from the signed statement, the MD5 from
// the answer alone: an answer that names the MD5 of another file of the
// installer's size must not get that file through a patch.
TEST_F(PatchDownloadTest, ASignedBuildRefusesARebuiltFileWhoseMd5TheAnswerNames)
{
    const std::string other = releases.Release(3);
    ASSERT_EQ(other.size(), target.size());
    const std::string wrongPatch = MakeTestPatch(base, other);
    server.Serve("/wrong.zst", Reply::Of(wrongPatch));
    server.Serve("/setup.exe", Reply::Of(other));
    DownloadRequest request = Request(true);
    request.checksum = ReleaseBench::Md5(other);
    request.patches = {Offer(wrongPatch, "/wrong.zst")};

    LogCapture log({"download"});
    EXPECT_EQ(Run(request), DownloadState::Failed);
    EXPECT_EQ(FilesIn(downloads), std::set<std::string>{});
    const std::vector<std::string> said = NotUsed(log);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said.front().find("the rebuilt installer fails its checks"), std::string::npos) << said.front();
    std::size_t refused = 0;
    for (const std::string& line : log.Messages("download"))
        refused += line.find("is not the signed " + request.sha256) != std::string::npos ? 1 : 0;
    EXPECT_EQ(refused, 2u) << "the rebuilt file, then the whole one";
}

// Only a stop keeps a patch for the next attempt, which asks for the rest.
TEST_F(PatchDownloadTest, AStoppedPatchResumesWithARange)
{
    MakeTheChangeLarge();
    ASSERT_FALSE(HasFatalFailure());
    Reply stalled = Reply::Of(patch);
    stalled.stallAfter = static_cast<int64_t>(patch.size()) - 20000;
    server.ServeInTurn("/patch.zst", {stalled, Reply::Of(patch)});

    downloader.startDownload(Request());
    ASSERT_TRUE(server.WaitForStall());
    ASSERT_TRUE(WaitFor([&] { return downloader.getDownloadedSize() > BackgroundDownloader::ResumeOverlap; }));
    downloader.stopDownload();
    server.Release();
    EXPECT_EQ(downloader.getState(), DownloadState::Paused);
    EXPECT_EQ(FilesIn(downloads), std::set<std::string>{"setup.exe.patch"});
    const auto held = static_cast<int64_t>(fs::file_size(downloads / "setup.exe.patch"));
    EXPECT_GT(held, BackgroundDownloader::ResumeOverlap);

    ASSERT_EQ(Run(Request()), DownloadState::Complete);
    EXPECT_EQ(ReadFile(downloads / "setup.exe"), target);
    EXPECT_EQ(server.LastRequest().target, "/patch.zst");
    EXPECT_EQ(server.LastRequest().Header("Range"),
              "bytes=" + std::to_string(held - BackgroundDownloader::ResumeOverlap) + "-");
    EXPECT_EQ(FilesIn(downloads), std::set<std::string>{"setup.exe"});
}

// A patch host that fails in any way below or within HTTP is asked once;
// the whole installer comes from its own host in the same attempt.
class PatchHostFailureTest : public PatchDownloadTest
{
protected:
    // One TLS context per process, trusting only the test authority.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempDir>();
        certificates = std::make_unique<TestCertificates>(folder->path());
        SetEnvironment("SSL_CERT_FILE", certificates->TrustedCaFile());
        initializer = std::make_unique<Poco::Korvane::SSLContextInitializer>();
    }

    void SetUp() override
    {
        PatchDownloadTest::SetUp();
        MakeTheChangeLarge();
        // A host that says nothing costs one wait.
        downloader.setTimeout(std::chrono::seconds(3));
    }

    static uint16_t ClosedPort()
    {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        const uint16_t port = socket.address().port();
        socket.close();
        return port;
    }

    static inline std::unique_ptr<TempDir> folder;
    static inline std::unique_ptr<TestCertificates> certificates;
    static inline std::unique_ptr<Poco::Korvane::SSLContextInitializer> initializer;
};

TEST_F(PatchHostFailureTest, EveryFailureOfThePatchHostFallsBackToTheWholeInstallerOnce)
{
    const BrokenHost resetting(BrokenHost::Manner::Reset);
    const BrokenHost silent(BrokenHost::Manner::Silent);
    const auto unknown = certificates->Issue("unknown", {"127.0.0.1"}, TestCertificates::Issuer::Unknown);
    TestHttpServer untrusted(TestHttpServer::Tls{unknown.certificate, unknown.privateKey});
    untrusted.Serve("/patch.zst", Reply::Of(patch));
    const int64_t some = static_cast<int64_t>(patch.size()) - 20000; // beyond the resume overlap
    Reply cut = Reply::Of(patch);
    cut.cutAfter = some;
    Reply reset = cut;
    reset.resetOnCut = true;
    Reply stalled = Reply::Of(patch);
    stalled.stallAfter = some;

    const struct
    {
        const char* name;
        std::string url; // of the patch; empty: this server's /patch.zst with reply
        Reply reply;
        std::string reason;
    } cases[] = {
        {"connection refused", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/patch.zst", {},
         "no answer from its host"},
        {"connection reset before the answer", resetting.Url("/patch.zst"), {}, "no answer from its host"},
        {"host silent before the first byte", silent.Url("/patch.zst"), {}, "no answer from its host"},
        {"certificate of an unknown authority", untrusted.Url("/patch.zst"), {}, "no answer from its host"},
        {"server error", "", Reply::Of("busy", 500), "its host answered 500"},
        {"unavailable", "", Reply::Of("later", 503), "its host answered 503"},
        {"cut after some bytes", "", cut, "the transfer broke off after " + std::to_string(some) + " bytes"},
        {"reset after some bytes", "", reset, "the transfer broke off after"},
        {"stalled after some bytes", "", stalled, "the transfer broke off after " + std::to_string(some) + " bytes"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(downloads / "setup.exe");
        TestHttpServer host;
        host.Serve("/patch.zst", c.reply);
        DownloadRequest request = Request();
        request.patches = {Offer(patch)};
        request.patches.front().url = c.url.empty() ? host.Url("/patch.zst") : c.url;
        const std::size_t installerAsked = CountOf(server, "/setup.exe");

        LogCapture log({"download"});
        ASSERT_EQ(Run(request), DownloadState::Complete);
        host.Release();
        EXPECT_EQ(ReadFile(downloads / "setup.exe"), target);
        EXPECT_EQ(downloader.getChecksum(), ReleaseBench::Md5(target));
        EXPECT_FALSE(downloader.rebuiltFromPatch());
        EXPECT_EQ(FilesIn(downloads), std::set<std::string>{"setup.exe"});
        const std::vector<std::string> said = NotUsed(log);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said.front().find("it could not be downloaded (" + c.reason), std::string::npos)
            << said.front();
        EXPECT_NE(said.front().find("downloading the whole installer"), std::string::npos) << said.front();
        EXPECT_EQ(CountOf(server, "/setup.exe"), installerAsked + 1);
        if (c.url.empty())
        {
            EXPECT_EQ(host.RequestCount(), 1u);
        }
        else if (c.url == untrusted.Url("/patch.zst"))
        {
            EXPECT_EQ(untrusted.RequestCount(), 0u) << "no request over a connection that is not trusted";
        }
    }
}

// Once the whole installer was tried, a later attempt goes on with it even
// when nothing of it arrived.
TEST_F(PatchHostFailureTest, AfterTheFallBackTheNextAttemptAsksForTheWholeInstallerOnly)
{
    server.Serve("/patch.zst", Reply::Of("busy", 500));
    DownloadRequest request = Request();
    request.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/setup.exe";
    EXPECT_EQ(Run(request), DownloadState::Interrupted);
    EXPECT_EQ(CountOf(server, "/patch.zst"), 1u);
    EXPECT_FALSE(fs::exists(downloads / "setup.exe.patch"));

    ASSERT_EQ(Run(Request()), DownloadState::Complete);
    EXPECT_EQ(ReadFile(downloads / "setup.exe"), target);
    EXPECT_EQ(CountOf(server, "/patch.zst"), 1u);
    EXPECT_EQ(FilesIn(downloads), std::set<std::string>{"setup.exe"});
}
