#include "updatemanager/src/download/BackgroundDownloader.h"
#include "updatemanager/src/trust/SSLContextInitializer.h"
#include "updatemanager/src/verify/FileDigest.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/WaitFor.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

using Korvane::Test::LogCapture;
using Korvane::Test::ReadFile;
using Korvane::Test::Reply;
using Korvane::Test::TempDir;
using Korvane::Test::TestCertificates;
using Korvane::Test::TestHttpServer;
using Korvane::Test::WaitFor;
using Korvane::UpdateManager::BackgroundDownloader;
using Korvane::UpdateManager::DownloadRequest;
using Korvane::UpdateManager::DownloadState;
namespace fs = boost::filesystem;

namespace
{
std::string Pattern(std::size_t size, std::size_t seed = 0)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251 + seed) % 26);
    return text;
}

std::string Md5(const std::string& bytes)
{
    Poco::MD5Engine md5;
    md5.update(bytes);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

uint16_t ClosedPort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const uint16_t port = socket.address().port();
    socket.close();
    return port;
}

bool IsFinal(DownloadState state)
{
    return state != DownloadState::Idle && state != DownloadState::Downloading;
}

const std::size_t Size = 300000;

// Runs under plain HTTP and under TLS (parameter true).
class BackgroundDownloaderTest : public ::testing::TestWithParam<bool>
{
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempDir>();
        certificates = std::make_unique<TestCertificates>(folder->path());
        Korvane::Test::SetEnvironment("SSL_CERT_FILE", certificates->TrustedCaFile());
        tls = certificates->Issue("server", {"localhost", "127.0.0.1"});
        initializer = std::make_unique<Poco::Korvane::SSLContextInitializer>();
    }

    static void TearDownTestSuite()
    {
        initializer.reset();
        certificates.reset();
        folder.reset();
    }

    void SetUp() override
    {
        server = GetParam() ? std::make_unique<TestHttpServer>(TestHttpServer::Tls{tls.certificate, tls.privateKey})
                            : std::make_unique<TestHttpServer>();
        server->Serve("/setup.exe", Reply::Of(body));
    }

    DownloadRequest Request(const std::string& path = "/setup.exe") const
    {
        DownloadRequest request;
        request.url = server->Url(path);
        request.destination = destination.string();
        request.checksum = Md5(body);
        request.expectedSize = static_cast<int64_t>(body.size());
        return request;
    }

    // Starts the download and waits until its task has ended.
    DownloadState Download(const DownloadRequest& request)
    {
        downloader.startDownload(request);
        EXPECT_TRUE(WaitFor([&] { return IsFinal(downloader.getState()); }));
        downloader.stopDownload();
        return downloader.getState();
    }

    std::vector<std::string> Messages(int level) const
    {
        std::vector<std::string> messages;
        for (const auto& entry : log.Entries())
            if (entry.channel == "download" && entry.level == LogLevelName(level))
                messages.push_back(entry.message);
        return messages;
    }

    std::string Range() const { return server->LastRequest().Header("Range"); }

    static inline std::unique_ptr<TempDir> folder;
    static inline std::unique_ptr<TestCertificates> certificates;
    static inline TestCertificates::Files tls;
    static inline std::unique_ptr<Poco::Korvane::SSLContextInitializer> initializer;

    const std::string body = Pattern(Size);
    TempDir dir;
    const fs::path destination = dir / "setup.exe";
    LogCapture log{{"download", "web"}};
    BackgroundDownloader downloader;
    // Declared last so that it goes first and frees a task held in a read.
    std::unique_ptr<TestHttpServer> server;
};

TEST_P(BackgroundDownloaderTest, FreshDownloadIsWrittenAndVerified)
{
    EXPECT_EQ(Download(Request()), DownloadState::Complete);

    EXPECT_EQ(ReadFile(destination), body);
    EXPECT_FALSE(server->LastRequest().Has("Range"));
    EXPECT_EQ(downloader.getChecksum(), Md5(body));
    EXPECT_EQ(downloader.getExtension(), ".exe");
    EXPECT_EQ(downloader.getTotalSize(), static_cast<int64_t>(Size));
    EXPECT_EQ(downloader.getDownloadedSize(), static_cast<int64_t>(Size));
    EXPECT_DOUBLE_EQ(downloader.getProgress(), 1.0);
    const auto info = Messages(LOG_INFO);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0], "HttpDownload Start " + server->Url("/setup.exe") + " -> \"" + destination.string() +
                           "\" (expected size: 300000, checksum: " + Md5(body) + ")");
    EXPECT_EQ(info[1], "Download complete (\"" + destination.string() + "\")");
    // No file on disk yet is the normal start, not a file-system error.
    EXPECT_TRUE(Messages(LOG_ERROR).empty()) << Messages(LOG_ERROR).front();
}

// The partial file's last 32768 bytes are fetched again; a partial file of
// that size or less, or one that is not what the caller measured, starts over.
TEST_P(BackgroundDownloaderTest, ResumeDecision)
{
    struct Case
    {
        const char* name;
        int64_t onDisk; // -1: no file
        int64_t partialSize;
        const char* range;
    };
    const Case cases[] = {
        {"resumable partial file", 100000, 100000, "bytes=67232-"},
        {"partial file within the overlap", 20000, 20000, ""},
        {"no file where the caller expected one", -1, 7000, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(destination);
        // Only the kept bytes are the resource's: the rest must be fetched again.
        if (c.onDisk > BackgroundDownloader::ResumeOverlap)
            dir.WriteFile("setup.exe", body.substr(0, static_cast<std::size_t>(c.onDisk) - 32768) +
                                           std::string(32768, '#'));
        else if (c.onDisk >= 0)
            dir.WriteFile("setup.exe", std::string(static_cast<std::size_t>(c.onDisk), '#'));
        DownloadRequest request = Request();
        request.partialSize = c.partialSize;
        EXPECT_EQ(Download(request), DownloadState::Complete);
        EXPECT_EQ(Range(), c.range);
        EXPECT_EQ(ReadFile(destination), body);
    }
}

// The checksum is taken while the file is written, starting from the kept
// part as it is on disk: a kept part that is not the resource's is refused.
TEST_P(BackgroundDownloaderTest, ResumedFileIsCheckedWithItsKeptPart)
{
    struct Case
    {
        const char* name;
        std::size_t damagedAt; // inside the kept part; npos: none
        DownloadState state;
    };
    const Case cases[] = {
        {"kept part intact", std::string::npos, DownloadState::Complete},
        {"kept part damaged", 1000, DownloadState::Failed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(destination);
        std::string kept = body.substr(0, 100000);
        if (c.damagedAt != std::string::npos)
            kept[c.damagedAt] = static_cast<char>(kept[c.damagedAt] ^ 1);
        dir.WriteFile("setup.exe", kept);
        log.Clear();

        EXPECT_EQ(Download(Request()), c.state);
        EXPECT_EQ(Range(), "bytes=67232-");
        const std::string onDisk = Md5(ReadFile(destination));
        EXPECT_EQ(downloader.getChecksum(), onDisk);
        const auto debug = Messages(LOG_DEBUG);
        EXPECT_NE(std::find(debug.begin(), debug.end(), "Checksum : '" + onDisk + "'. Expected: '" + Md5(body) + "'"),
                  debug.end());
        const auto errors = Messages(LOG_ERROR);
        const bool refused =
            std::find(errors.begin(), errors.end(), "Bad checksum for " + destination.string()) != errors.end();
        EXPECT_EQ(refused, c.state == DownloadState::Failed);
    }
}

// A signed release: the SHA-256 comes from the writing pass (the kept part of
// a resumed file hashed once) and must be the signed one, as must the kind;
// a file that fails either is deleted.
TEST_P(BackgroundDownloaderTest, SignedReleaseChecksSha256AndKindAndDeletesAFailure)
{
    Korvane::UpdateManager::FileDigest digest(true);
    digest.update(body.data(), body.size());
    const std::string sha256 = digest.sha256HexDigest();
    struct Case
    {
        const char* name;
        std::size_t kept; // bytes on disk before the start
        std::string sha256;
        const char* kind;
        const char* failure; // empty: Complete
    };
    const Case cases[] = {
        {"fresh", 0, sha256, "program", ""},
        {"resumed", 100000, sha256, "program", ""},
        {"other SHA-256", 0, std::string(64, '0'), "program", ": its SHA-256 "},
        {"resumed, other SHA-256", 100000, std::string(64, 'f'), "program", ": its SHA-256 "},
        {"signed as a zip", 0, sha256, "zip", ": it would be used as a program but is signed as a zip"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(destination);
        if (c.kept > 0)
            dir.WriteFile("setup.exe", body.substr(0, c.kept));
        log.Clear();
        DownloadRequest request = Request();
        request.sha256 = c.sha256;
        request.kind = c.kind;

        const bool good = std::string(c.failure).empty();
        EXPECT_EQ(Download(request), good ? DownloadState::Complete : DownloadState::Failed);
        EXPECT_EQ(fs::exists(destination), good);
        const auto errors = Messages(LOG_ERROR);
        const std::string prefix = "Verification failed for " + destination.string() + c.failure;
        const bool logged = std::any_of(errors.begin(), errors.end(),
                                        [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
        EXPECT_EQ(logged, !good);
        if (good)
        {
            EXPECT_EQ(ReadFile(destination), body);
        }
    }
}

// The SHA-256 covers the whole file: a swap past the first MiB, with the
// swapped file's own size and MD5 (which nobody signs), fails it, in the bytes
// received as in the kept part of a resumed file.
TEST_P(BackgroundDownloaderTest, SignedDownloadChangedPastItsFirstMibIsDeleted)
{
    const std::size_t mib = 1024 * 1024;
    const std::string original = Pattern(4 * mib, 5);
    Korvane::UpdateManager::FileDigest digest(true);
    digest.update(original.data(), original.size());
    const std::string signedSha256 = digest.sha256HexDigest();
    struct Case
    {
        const char* name;
        std::size_t changed; // the one byte that differs
        std::size_t kept;    // bytes on disk before the start
    };
    const Case cases[] = {
        {"fresh", 3 * mib, 0},
        {"resumed, the change in the kept part", 2 * mib, 3 * mib},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string swapped = original;
        swapped[c.changed] ^= 0x01;
        server->Serve("/setup.exe", Reply::Of(swapped));
        fs::remove(destination);
        if (c.kept > 0)
            dir.WriteFile("setup.exe", swapped.substr(0, c.kept));
        log.Clear();
        DownloadRequest request = Request();
        request.checksum = Md5(swapped);
        request.partialSize = static_cast<int64_t>(c.kept);
        request.sha256 = signedSha256;
        request.kind = "program";

        EXPECT_EQ(Download(request), DownloadState::Failed);
        if (c.kept > 0)
        {
            EXPECT_EQ(Range(), "bytes=" + std::to_string(c.kept - 32768) + "-");
        }
        EXPECT_FALSE(fs::exists(destination));
        const auto errors = Messages(LOG_ERROR);
        const std::string prefix = "Verification failed for " + destination.string() + ": its SHA-256 ";
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                                [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
    }
}

// A server that ignores the range and sends the whole resource must not
// leave the kept bytes in front of it.
TEST_P(BackgroundDownloaderTest, WholeAnswerToARangeRequestReplacesThePartialFile)
{
    for (const std::size_t resourceSize : {Size, std::size_t{80000}})
    {
        SCOPED_TRACE(resourceSize);
        const std::string resource = body.substr(0, resourceSize);
        Reply reply = Reply::Of(resource);
        reply.ranges = false;
        server->Serve("/setup.exe", reply);
        dir.WriteFile("setup.exe", std::string(100000, '#'));

        DownloadRequest request = Request();
        request.checksum = Md5(resource);
        request.expectedSize = static_cast<int64_t>(resourceSize);
        EXPECT_EQ(Download(request), DownloadState::Complete);
        EXPECT_EQ(Range(), "bytes=67232-");
        EXPECT_EQ(ReadFile(destination), resource);
        EXPECT_EQ(downloader.getTotalSize(), static_cast<int64_t>(resourceSize));
    }
}

TEST_P(BackgroundDownloaderTest, StopPausesAndTheNextStartResumes)
{
    // Sent in small paced pieces, so that the stop arrives long before the end.
    const std::string big = Pattern(4 * 1024 * 1024, 3);
    server->Handle("/big.exe", [big](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
        response.setContentLength64(static_cast<Poco::Int64>(big.size()));
        std::ostream& out = response.send();
        for (std::size_t sent = 0; sent < big.size() && out; sent += 8192)
        {
            out.write(big.data() + sent, static_cast<std::streamsize>(std::min<std::size_t>(8192, big.size() - sent)));
            out.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    DownloadRequest request = Request("/big.exe");
    request.checksum = Md5(big);
    request.expectedSize = static_cast<int64_t>(big.size());

    downloader.startDownload(request);
    ASSERT_TRUE(WaitFor([&] { return downloader.getDownloadedSize() > 100000; }));
    downloader.stopDownload();

    EXPECT_EQ(downloader.getState(), DownloadState::Paused);
    const int64_t kept = Korvane::UpdateManager::fileSize(destination);
    EXPECT_EQ(kept, downloader.getDownloadedSize());
    ASSERT_LT(kept, static_cast<int64_t>(big.size()));
    EXPECT_EQ(ReadFile(destination), big.substr(0, static_cast<std::size_t>(kept)));
    EXPECT_GT(downloader.getProgress(), 0.0);
    EXPECT_LT(downloader.getProgress(), 1.0);

    server->Serve("/big.exe", Reply::Of(big));
    EXPECT_EQ(Download(request), DownloadState::Complete);
    EXPECT_EQ(Range(), "bytes=" + std::to_string(kept - 32768) + "-");
    EXPECT_EQ(ReadFile(destination), big);
}

TEST_P(BackgroundDownloaderTest, StopReturnsWhileTheServerTricklesMidChunk)
{
    // After 100000 bytes one byte a second: the chunk under way would take
    // about two hours to fill.
    Reply reply = Reply::Of(body);
    reply.stallAfter = 100000;
    reply.trickle = std::chrono::seconds(1);
    server->Serve("/slow.exe", reply);
    downloader.startDownload(Request("/slow.exe"));
    ASSERT_TRUE(server->WaitForStall());
    server->Release();

    const auto start = std::chrono::steady_clock::now();
    downloader.stopDownload();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(downloader.getState(), DownloadState::Paused);
    const int64_t kept = Korvane::UpdateManager::fileSize(destination);
    EXPECT_EQ(kept, downloader.getDownloadedSize());
    EXPECT_EQ(ReadFile(destination), body.substr(0, static_cast<std::size_t>(kept)));
}

// The transfer reports a body that ends early as interrupted, whatever its size.
TEST_P(BackgroundDownloaderTest, BodyCutOffByTheServerIsInterruptedAndKept)
{
    for (const int64_t cut : {50000, 20000})
    {
        SCOPED_TRACE(cut);
        fs::remove(destination);
        Reply reply = Reply::Of(body);
        reply.cutAfter = cut;
        server->Serve("/setup.exe", reply);
        EXPECT_EQ(Download(Request()), DownloadState::Interrupted);
        EXPECT_EQ(ReadFile(destination), body.substr(0, static_cast<std::size_t>(cut)));
    }
}

// A resumed answer announcing more than a file can hold: offset plus length
// exceeds 64 bits, and the body that does come is kept for a resume.
TEST_P(BackgroundDownloaderTest, ImpossibleContentLengthOnAResume)
{
    Reply reply = Reply::Of(body);
    reply.announcedLength = std::numeric_limits<int64_t>::max() - 1000;
    reply.cutAfter = static_cast<int64_t>(Size);
    server->Serve("/setup.exe", reply);
    dir.WriteFile("setup.exe", body.substr(0, 100000));

    EXPECT_EQ(Download(Request()), DownloadState::Interrupted);
    EXPECT_EQ(Range(), "bytes=67232-");
    EXPECT_TRUE(ReadFile(destination) == body);
    EXPECT_GE(downloader.getProgress(), 0.0);
    EXPECT_LE(downloader.getProgress(), 1.0);
}

TEST_P(BackgroundDownloaderTest, RefusedAnswerFailsAFreshStartAndInterruptsAResume)
{
    EXPECT_EQ(Download(Request("/missing.exe")), DownloadState::Failed);

    dir.WriteFile("setup.exe", body.substr(0, 100000));
    EXPECT_EQ(Download(Request("/missing.exe")), DownloadState::Interrupted);
    EXPECT_EQ(server->LastRequest().Header("Range"), "bytes=67232-");
    EXPECT_EQ(ReadFile(destination), body.substr(0, 100000));
}

TEST_P(BackgroundDownloaderTest, RefusedConnectionIsInterrupted)
{
    DownloadRequest request = Request();
    request.url = std::string(GetParam() ? "https" : "http") + "://127.0.0.1:" + std::to_string(ClosedPort()) +
                  "/setup.exe";
    EXPECT_EQ(Download(request), DownloadState::Interrupted);
}

// Each check that fails leaves the file on disk for the caller to judge.
TEST_P(BackgroundDownloaderTest, VerificationFailures)
{
    const std::string shortResource = body.substr(0, 67232);
    server->Serve("/short.exe", Reply::Of(shortResource));
    const std::string dest = destination.string();
    struct Case
    {
        const char* name;
        std::string path;
        std::string checksum;
        std::string partial; // on disk before the start
        int level;
        std::string message;
    };
    const Case cases[] = {
        {"wrong checksum", "/setup.exe", Md5("something else"), "", LOG_ERROR, "Bad checksum for " + dest},
        {"checksum in upper case", "/setup.exe", boost::algorithm::to_upper_copy(Md5(body)), "", LOG_ERROR,
         "Bad checksum for " + dest},
        {"no checksum", "/setup.exe", "", "", LOG_WARNING,
         "No expected checksum for " + dest + ". Can't verify download."},
        // The partial file is longer than the resource: the server proves the
        // end with a 416, and the size check finds the surplus.
        {"wrong size", "/short.exe", Md5(shortResource), body.substr(0, 100000), LOG_ERROR,
         "The size of " + dest + " is 100000 while 67232 is expected"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(destination);
        if (!c.partial.empty())
            dir.WriteFile("setup.exe", c.partial);
        log.Clear();
        DownloadRequest request = Request(c.path);
        request.checksum = c.checksum;
        EXPECT_EQ(Download(request), DownloadState::Failed);
        const auto messages = Messages(c.level);
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end());
        EXPECT_TRUE(fs::exists(destination));
    }
}

TEST_P(BackgroundDownloaderTest, FtpAddressLeavesEverythingAlone)
{
    dir.WriteFile("setup.exe", "partial");
    DownloadRequest request = Request();
    request.url = "FTP://127.0.0.1/setup.exe";
    downloader.startDownload(request);
    downloader.stopDownload();
    EXPECT_EQ(downloader.getState(), DownloadState::Idle);
    EXPECT_EQ(ReadFile(destination), "partial");
    EXPECT_EQ(server->RequestCount(), 0u);
}

TEST_P(BackgroundDownloaderTest, PasswordOfTheAddressStaysOutOfTheLog)
{
    const std::string scheme = GetParam() ? "https://" : "http://";
    DownloadRequest request = Request();
    request.url = scheme + "user:s3cret@" + request.url.substr(scheme.size());
    EXPECT_EQ(Download(request), DownloadState::Complete);
    EXPECT_EQ(Messages(LOG_INFO).at(0).rfind("HttpDownload Start " + scheme + "user:***@127.0.0.1:", 0), 0u);

    // A port the address parser rejects ends the task with an error line.
    request.url = scheme + "user:s3cret@127.0.0.1:99999/setup.exe";
    EXPECT_EQ(Download(request), DownloadState::Failed);
    const auto errors = Messages(LOG_ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().rfind("Error while downloading " + scheme + "user:***@127.0.0.1:99999/setup.exe to " +
                                      destination.string() + " : ",
                                  0),
              0u)
        << errors.back();
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Schemes, BackgroundDownloaderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });
}
