// An installer behind a permalink on a real nginx that redirects to the
// server holding the bytes, on another port: the download follows it, and a
// resume asks where the bytes came from, or the permalink again when that
// address no longer answers.
#include "updatemanager/src/download/BackgroundDownloader.h"

#include "tests/support/LogCapture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/WaitFor.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Korvane::Test;
using Korvane::UpdateManager::BackgroundDownloader;
using Korvane::UpdateManager::DownloadRequest;
using Korvane::UpdateManager::DownloadState;
namespace fs = boost::filesystem;

namespace
{
std::string Md5(const std::string& bytes)
{
    Poco::MD5Engine md5;
    md5.update(bytes);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class RedirectedDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";
        // The permalink answers 302 with the blob's address on the other server.
        const fs::path block = dir / "redirect.conf";
        dir.WriteFile("redirect.conf", "server {\n    listen 127.0.0.1:" + std::to_string(port) +
                                           ";\n    location = /latest/setup.exe {\n        return 302 " +
                                           blobs.Url("/blobs/4f2a/setup.exe") + ";\n    }\n}\n");
        nginx = std::make_unique<NginxServer>(dir / "nginx", block, permalinkBase);
        ASSERT_TRUE(nginx->Running()) << nginx->Diagnostics();
    }

    DownloadRequest Request() const
    {
        DownloadRequest request;
        request.url = permalinkBase + "/latest/setup.exe";
        request.destination = (dir / "setup.exe").string();
        request.checksum = Md5(body);
        request.expectedSize = static_cast<int64_t>(body.size());
        return request;
    }

    DownloadState Download()
    {
        downloader.startDownload(Request());
        EXPECT_TRUE(WaitFor([&] {
            const DownloadState state = downloader.getState();
            return state != DownloadState::Idle && state != DownloadState::Downloading;
        }));
        downloader.stopDownload();
        return downloader.getState();
    }

    // Requests nginx logged for the permalink.
    std::size_t PermalinkRequests() const
    {
        std::size_t count = 0;
        for (const std::string& line : Lines(ReadFile(dir / "nginx" / "access.log")))
            count += line.find("GET /latest/setup.exe ") != std::string::npos ? 1 : 0;
        return count;
    }

    std::vector<std::string> BlobRanges() const
    {
        std::vector<std::string> ranges;
        for (const RecordedRequest& request : blobs.Requests())
            ranges.push_back(request.Header("Range"));
        return ranges;
    }

    bool Logged(const std::string& text) const
    {
        for (const std::string& line : log.Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    Reply Cut(int64_t after) const
    {
        Reply reply = Reply::Of(body);
        reply.cutAfter = after;
        return reply;
    }

    TempDir dir;
    const std::string body = std::string(120000, 'b') + std::string(80000, 'z');
    TestHttpServer blobs;
    const unsigned short port = ReleaseBench::FreePort();
    const std::string permalinkBase = "http://127.0.0.1:" + std::to_string(port);
    std::unique_ptr<NginxServer> nginx;
    LogCapture log{{"web", "download"}};
    BackgroundDownloader downloader;
};

TEST_F(RedirectedDownloadTest, ResumeAsksWhereTheBytesCameFrom)
{
    blobs.ServeInTurn("/blobs/4f2a/setup.exe", {Cut(100000), Reply::Of(body)});

    EXPECT_EQ(Download(), DownloadState::Interrupted);
    EXPECT_EQ(Download(), DownloadState::Complete);
    EXPECT_EQ(ReadFile(dir / "setup.exe"), body);
    EXPECT_EQ(downloader.getExtension(), ".exe");
    EXPECT_EQ(PermalinkRequests(), 1u) << "the resume went to the blob's own address";
    EXPECT_EQ(BlobRanges(), (std::vector<std::string>{"", "bytes=67232-"}));
    EXPECT_TRUE(Logged("Redirect 1 (302) from " + permalinkBase + "/latest/setup.exe to " +
                             blobs.Url("/blobs/4f2a/setup.exe")));
}

TEST_F(RedirectedDownloadTest, ResumeGoesBackToThePermalinkWhenTheOldAddressFails)
{
    // The blob's address has expired by the time of the resume.
    blobs.ServeInTurn("/blobs/4f2a/setup.exe", {Cut(100000), Reply::Of("expired", 403), Reply::Of(body)});

    EXPECT_EQ(Download(), DownloadState::Interrupted);
    EXPECT_EQ(Download(), DownloadState::Complete);
    EXPECT_EQ(ReadFile(dir / "setup.exe"), body);
    EXPECT_EQ(PermalinkRequests(), 2u);
    EXPECT_EQ(BlobRanges(), (std::vector<std::string>{"", "bytes=67232-", "bytes=67232-"}));
    EXPECT_TRUE(Logged("Resume at " + blobs.Url("/blobs/4f2a/setup.exe") + " failed; asking " +
                             permalinkBase + "/latest/setup.exe again"));
}
}
