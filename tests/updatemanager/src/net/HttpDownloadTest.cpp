#include "updatemanager/src/net/HttpDownload.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPlatform.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <thread>

using Korvane::Test::LogCapture;
using Korvane::Test::Reply;
using Korvane::Test::TestHttpServer;
using Korvane::UpdateManager::HttpDownload;
using Korvane::UpdateManager::HttpDownloadStatus;

namespace
{
std::string Pattern(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

// A port on which nothing listens: bound once, then released.
uint16_t ClosedPort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const uint16_t port = socket.address().port();
    socket.close();
    return port;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

class HttpDownloadTest : public ::testing::Test
{
protected:
    // request, then the read loop as the callers run it; the body read.
    std::string Fetch(const std::string& url, const HttpDownload::Headers& headers = {})
    {
        http.request(url, headers);
        std::ostringstream body;
        if (http.getAccepted())
            while (http.hasMore())
                http.readChunk(body);
        return body.str();
    }

    std::vector<std::string> WebErrors() const
    {
        std::vector<std::string> errors;
        for (const auto& entry : log.Entries())
            if (entry.channel == "web" && entry.level == LogLevelName(LOG_ERROR))
                errors.push_back(entry.message);
        return errors;
    }

    // The server sends 9000 bytes, waits until the first chunk has been
    // read, sends up to 12000 and resets the connection.
    void ExpectInterruptedByReset(Reply reply)
    {
        reply.stallAfter = 9000;
        reply.cutAfter = 12000;
        server.Serve("/reset", reply);
        http.request(server.Url("/reset"), {});
        ASSERT_TRUE(http.getAccepted());
        std::ostringstream out;
        ASSERT_TRUE(http.hasMore());
        EXPECT_EQ(http.readChunk(out), static_cast<int64_t>(HttpDownload::ChunkSize));
        server.Release();
        while (http.hasMore())
            http.readChunk(out);
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Interrupted);
        EXPECT_FALSE(http.currentSession()->connected());
    }

    LogCapture log{{"web"}};
    TestHttpServer server;
    HttpDownload http;
};

TEST_F(HttpDownloadTest, WholeBodyInChunksWithoutRange)
{
    const std::string body = Pattern(3 * HttpDownload::ChunkSize + 123);
    server.Serve("/files/setup.exe", Reply::Of(body));

    EXPECT_EQ(Fetch(server.Url("/files/setup.exe")), body);

    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
    EXPECT_EQ(http.getContentLength(), static_cast<int64_t>(body.size()));
    EXPECT_EQ(http.getReceived(), static_cast<int64_t>(body.size()));
    EXPECT_DOUBLE_EQ(http.getProgress(), 1.0);
    EXPECT_EQ(http.getExtension(), ".exe");
    const auto request = server.LastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_FALSE(request.Has("Range"));
    EXPECT_TRUE(Contains(log.Messages("web"), "Request URI: /files/setup.exe"));
}

TEST_F(HttpDownloadTest, OffsetAsksForTheRestAndProgressCountsTheWholeFile)
{
    const std::string body = Pattern(1048576 + 5000);
    server.Serve("/big.bin", Reply::Of(body));
    const int64_t offset = 1048576;

    // The caller's stream already holds the first part, as a partial file would.
    std::stringstream file;
    file << body.substr(0, offset);
    http.setOffset(offset);
    http.request(server.Url("/big.bin"), {});
    ASSERT_TRUE(http.getAccepted());
    while (http.hasMore())
        http.readChunk(file);

    EXPECT_EQ(server.LastRequest().Header("Range"), "bytes=1048576-");
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
    EXPECT_EQ(http.getContentLength(), 5000);
    EXPECT_EQ(http.getReceived(), static_cast<int64_t>(body.size()));
    EXPECT_DOUBLE_EQ(http.getProgress(), 1.0);
    EXPECT_EQ(file.str(), body);
}

TEST_F(HttpDownloadTest, CallerRangeHeaderIsReplacedOnlyWhenAnOffsetIsSet)
{
    server.Serve("/f", Reply::Of(Pattern(100)));
    struct Case
    {
        int64_t offset;
        std::string name;
        std::string sent;
    };
    for (const Case& c : {Case{0, "range", "bytes=5-"}, Case{0, "RANGE", "bytes=5-"}, Case{10, "rAnGe", "bytes=10-"}})
    {
        http.setOffset(c.offset);
        Fetch(server.Url("/f"), {{c.name, "bytes=5-"}, {"X-Extra", "1"}});
        const auto request = server.LastRequest();
        EXPECT_EQ(request.Count("Range"), 1) << c.name;
        EXPECT_EQ(request.Header("Range"), c.sent) << c.name;
        EXPECT_EQ(request.Header("X-Extra"), "1");
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
    }
}

TEST_F(HttpDownloadTest, SchemeLessUrlIsPlainHttp)
{
    server.Serve("/setup.exe", Reply::Of("payload"));
    EXPECT_EQ(Fetch("127.0.0.1:" + std::to_string(server.Port()) + "/setup.exe"), "payload");
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);

    // Without a port the scheme's own applies; whatever answers there does not matter.
    http.request("127.0.0.1/setup.exe", {});
    ASSERT_NE(http.currentSession(), nullptr);
    EXPECT_EQ(dynamic_cast<const Poco::Net::HTTPSClientSession*>(http.currentSession()), nullptr);
    EXPECT_EQ(http.currentSession()->getPort(), 80);
    EXPECT_EQ(http.currentSession()->getHost(), "127.0.0.1");
}

TEST_F(HttpDownloadTest, SessionIsReusedForTheSameHostAndPortOnly)
{
    TestHttpServer otherPort;
    TestHttpServer otherHost("127.0.0.2");
    for (TestHttpServer* s : {&server, &otherPort, &otherHost})
        s->SetDefault(Reply::Of("x"));

    Fetch(server.Url("/a"));
    const auto* first = http.currentSession();
    Fetch(server.Url("/b"));
    EXPECT_EQ(http.currentSession(), first);
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);

    Fetch(otherPort.Url("/c"));
    const auto* second = http.currentSession();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->getPort(), otherPort.Port());

    Fetch(otherHost.Url("/d"));
    EXPECT_NE(http.currentSession(), second);
    EXPECT_EQ(http.currentSession()->getHost(), "127.0.0.2");
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
    EXPECT_EQ(otherHost.RequestCount(), 1u);
}

TEST_F(HttpDownloadTest, BasicAuthenticationNeverLogsThePassword)
{
    server.Serve("/private.exe", Reply::Of("secret content"));
    const std::string url = "http://alice:s3cr%3At@127.0.0.1:" + std::to_string(server.Port()) + "/private.exe";

    EXPECT_EQ(Fetch(url), "secret content");

    std::ostringstream expected;
    Poco::Base64Encoder encoder(expected);
    encoder << "alice:s3cr:t";
    encoder.close();
    EXPECT_EQ(server.LastRequest().Header("Authorization"), "Basic " + expected.str());
    EXPECT_TRUE(Contains(log.Messages("web"), "Authenticate with alice"));

    // Also where the address itself is logged.
    const std::string refused = "http://alice:s3cr%3At@127.0.0.1:" + std::to_string(ClosedPort()) + "/private.exe";
    http.request(refused, {});
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::ConnectionFailed);
    EXPECT_TRUE(Contains(WebErrors(), "Error connecting to http://alice:***@127.0.0.1:"));
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
}

TEST(HttpDownloadRedactedUrl, HidesOnlyThePassword)
{
    const std::pair<std::string, std::string> cases[] = {
        {"http://user:pw@host/a", "http://user:***@host/a"},
        {"https://user:p@ss@host:8443/a?x=@", "https://user:***@host:8443/a?x=@"},
        {"user:pw@host/x", "user:***@host/x"},
        {"http://user@host/a:b@c", "http://user@host/a:b@c"},
        {"http://host:80/a@b", "http://host:80/a@b"},
        // Passwords the URI parser rejects are hidden all the same.
        {"http://user:pa/ss@host/x", "http://user:***@host/x"},
        {"https://user:p?w#d@host/x?q=1", "https://user:***@host/x?q=1"},
        {"user:pa/ss@host/x", "user:***@host/x"},
        {"http://host:notaport/api", "http://host:notaport/api"},
        {"http://[::1]:8080/a@b", "http://[::1]:8080/a@b"},
        {"host", "host"},
        {"", ""},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(HttpDownload::RedactedUrl(url), shown) << url;
}

TEST_F(HttpDownloadTest, ExtensionFromPathAndContentDisposition)
{
    struct Case
    {
        std::string path;
        std::string disposition; // empty: none sent
        std::string extension;
    };
    const Case cases[] = {
        {"/setup.exe", "", ".exe"},
        {"/download", "", ""},
        {"/dir/setup.exe/", "", ".exe"},
        {"/", "", ""},
        {"/v1.2/..", "", ""},
        {"/setup.exe", "attachment; filename=\"my setup.msi\"", ".exe"},
        {"/download", "attachment; filename=\"pack.tar.gz\"", ".gz"},
        {"/download", "attachment;filename=tool.zip", ".zip"},
        {"/setup.exe", "attachment; filename*=UTF-8''other.zip", ".exe"},
        {"/setup.exe", "attachment; FILENAME=other.zip", ".exe"},
        {"/setup.exe", "attachment; filename=\"noextension\"", ".exe"},
    };
    for (const Case& c : cases)
    {
        Reply reply = Reply::Of("x");
        if (!c.disposition.empty())
            reply.headers.push_back({"Content-Disposition", c.disposition});
        server.SetDefault(reply);
        Fetch(server.Url(c.path));
        EXPECT_EQ(http.getExtension(), c.extension) << c.path << " / " << c.disposition;
    }

    // A refused answer names its file as well.
    Reply refused;
    refused.status = 404;
    refused.body = "gone";
    refused.headers.push_back({"Content-Disposition", "attachment; filename=err.html"});
    server.SetDefault(refused);
    Fetch(server.Url("/setup.exe"));
    EXPECT_EQ(http.getExtension(), ".html");
}

TEST_F(HttpDownloadTest, StatusCodesAcceptedAndRefused)
{
    struct Case
    {
        int status;
        bool accepted;
    };
    // A redirect without a Location leads nowhere: refused like any other.
    for (const Case c : {Case{200, true}, Case{201, true}, Case{202, true}, Case{302, false}, Case{204, false},
                         Case{301, false}, Case{404, false}, Case{500, false}, Case{512, false}, Case{999, false}})
    {
        log.Clear();
        Reply reply;
        reply.status = c.status;
        reply.body = "body of " + std::to_string(c.status);
        reply.ranges = false;
        if (c.status == 204)
            reply.body.clear();
        server.Serve("/r", reply);
        const std::string read = Fetch(server.Url("/r"));
        EXPECT_EQ(http.getAccepted(), c.accepted) << c.status;
        if (c.accepted)
        {
            EXPECT_EQ(read, reply.body);
            EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
            EXPECT_TRUE(WebErrors().empty());
        }
        else
        {
            EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Failed);
            EXPECT_EQ(WebErrors(), std::vector<std::string>{"Request /r failed,\n  response:\n" + reply.body})
                << c.status;
        }
    }
    EXPECT_EQ(server.RequestCount(), 10u);
}

// ---------------------------------------------------------------------------
// Redirects: followed to http and https only, at most five in a row.

Reply RedirectTo(const std::string& location, int status = 302)
{
    Reply reply = Reply::Of("moved", status);
    reply.headers.push_back({"Location", location});
    return reply;
}

TEST_F(HttpDownloadTest, RedirectsAreFollowedToAnotherServerRangeIncluded)
{
    TestHttpServer other;
    const std::string body = Pattern(50000);
    other.Serve("/blobs/setup.exe", Reply::Of(body));
    for (const int code : {301, 302, 303, 307, 308})
    {
        SCOPED_TRACE(code);
        log.Clear();
        // Relative, then absolute to the other server.
        server.Serve("/latest", RedirectTo("/moved/here", code));
        server.Serve("/moved/here", RedirectTo(other.Url("/blobs/setup.exe"), code));
        http.setOffset(10000);
        EXPECT_EQ(Fetch(server.Url("/latest")), body.substr(10000));
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
        EXPECT_EQ(http.getResponseCode(), 206);
        EXPECT_EQ(http.getContentLength(), 40000);
        EXPECT_EQ(http.getFinalUrl(), other.Url("/blobs/setup.exe"));
        EXPECT_EQ(http.getExtension(), ".exe");
        EXPECT_EQ(other.LastRequest().Header("Range"), "bytes=10000-");
        EXPECT_EQ(server.LastRequest().Header("Range"), "bytes=10000-");
        EXPECT_TRUE(WebErrors().empty());
        EXPECT_TRUE(Contains(log.Messages("web"), "Redirect 2 (" + std::to_string(code) + ") from " +
                                                      server.Url("/moved/here") + " to " +
                                                      other.Url("/blobs/setup.exe")));
    }
    http.setOffset(0);
}

TEST_F(HttpDownloadTest, CredentialsGoToTheirOwnOriginOnly)
{
    TestHttpServer elsewhere("127.0.0.2");
    elsewhere.Serve("/blob", Reply::Of("blob"));
    // The same host on another port may be another service.
    TestHttpServer otherPort;
    otherPort.Serve("/blob", Reply::Of("blob"));
    server.Serve("/same", Reply::Of("same"));
    const std::string withPassword = "http://user:s3cret@127.0.0.1:" + std::to_string(server.Port());
    // The same origin keeps them; another host or port never gets them, not
    // even those the Location names itself.
    server.Serve("/a", RedirectTo("/same"));
    EXPECT_EQ(Fetch(withPassword + "/a"), "same");
    EXPECT_TRUE(server.LastRequest().Has("Authorization"));
    server.Serve("/b", RedirectTo("http://intruder:x@127.0.0.2:" + std::to_string(elsewhere.Port()) + "/blob"));
    EXPECT_EQ(Fetch(withPassword + "/b"), "blob");
    EXPECT_EQ(elsewhere.RequestCount(), 1u);
    EXPECT_FALSE(elsewhere.LastRequest().Has("Authorization"));
    server.Serve("/c", RedirectTo(otherPort.Url("/blob")));
    EXPECT_EQ(Fetch(withPassword + "/c"), "blob");
    EXPECT_EQ(otherPort.RequestCount(), 1u);
    EXPECT_FALSE(otherPort.LastRequest().Has("Authorization"));
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(HttpDownloadTest, RedirectsThatAreNotFollowedFailWithALogLine)
{
    struct Case
    {
        const char* name;
        std::string location;
        const char* reason;
    };
    const Case cases[] = {
        {"file", "file:///etc/passwd", "it leads to a scheme other than http or https"},
        {"ftp", "ftp://127.0.0.1/setup.exe", "it leads to a scheme other than http or https"},
        {"loop", server.Url("/loop-b"), "it loops back to an address already asked"},
        {"too many", server.Url("/hop1"), "more than 5 redirects in a row"},
    };
    server.Serve("/loop-b", RedirectTo(server.Url("/file")));
    server.Serve("/hop1", RedirectTo("/hop2"));
    server.Serve("/hop2", RedirectTo("/hop3"));
    server.Serve("/hop3", RedirectTo("/hop4"));
    server.Serve("/hop4", RedirectTo("/hop5"));
    server.Serve("/hop5", RedirectTo("/hop6"));
    server.Serve("/hop6", Reply::Of("too far"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        server.Serve("/file", RedirectTo(c.location));
        const std::size_t before = server.RequestCount();
        EXPECT_EQ(Fetch(server.Url("/file")), "");
        EXPECT_FALSE(http.getAccepted());
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Failed);
        const std::vector<std::string> errors = WebErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("not followed: " + std::string(c.reason)), std::string::npos) << errors[0];
        EXPECT_LE(server.RequestCount() - before, 7u);
    }
    // Five redirects followed (/file to /hop5); the sixth, to /hop6, is not.
    EXPECT_EQ(server.Requests().back().target, "/hop5");
}

TEST_F(HttpDownloadTest, RefusedBodyIsReadAndLoggedOnlyUpToItsLimit)
{
    // Held after 1 MiB: reading it whole would wait there.
    const std::string page(4 * 1024 * 1024, 'e');
    for (const auto length : {Reply::Length::Announced, Reply::Length::Close})
    {
        log.Clear();
        Reply reply = Reply::Of(page, 500);
        reply.length = length;
        reply.stallAfter = 1024 * 1024;
        server.Serve("/r", reply);
        Fetch(server.Url("/r"));
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Failed);
        EXPECT_EQ(WebErrors(), std::vector<std::string>{"Request /r failed,\n  response:\n" +
                                                        page.substr(0, HttpDownload::MaxRefusedBodyShown)});
    }
}

TEST_F(HttpDownloadTest, RangeNotSatisfiable)
{
    // A finished file: the server's own 416 says "bytes */5000".
    server.Serve("/done.exe", Reply::Of(Pattern(5000)));
    http.setOffset(5000);
    http.request(server.Url("/done.exe"), {});
    EXPECT_TRUE(http.getAccepted());
    EXPECT_EQ(http.getContentLength(), 0);
    EXPECT_FALSE(http.hasMore());
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
    EXPECT_TRUE(WebErrors().empty());

    // The same answer to an earlier offset is a refusal.
    log.Clear();
    http.setOffset(4000);
    Reply answer416;
    answer416.status = 416;
    answer416.body = "out of range";
    answer416.ranges = false;
    answer416.headers = {{"Content-Range", "bytes */5000"}};
    server.Serve("/f", answer416);
    Fetch(server.Url("/f"));
    EXPECT_FALSE(http.getAccepted());
    EXPECT_EQ(http.getContentLength(), 1000);
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Failed);
    EXPECT_EQ(WebErrors(), std::vector<std::string>{"Request /f failed,\n  response:\nout of range"});

    for (const std::string range : {"bytes */50x0", "bytes */", "bytes */99999999999999999999"})
    {
        log.Clear();
        answer416.headers = {{"Content-Range", range}};
        server.Serve("/f", answer416);
        Fetch(server.Url("/f"));
        EXPECT_FALSE(http.getAccepted());
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Failed);
        EXPECT_EQ(WebErrors(), (std::vector<std::string>{"Bad response header: Content-Range: " + range,
                                                        "Request /f failed,\n  response:\nout of range"}));
    }

    log.Clear();
    answer416.headers.clear();
    server.Serve("/f", answer416);
    Fetch(server.Url("/f"));
    EXPECT_FALSE(http.getAccepted());
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::ConnectionFailed);
    ASSERT_EQ(WebErrors().size(), 1u);
    EXPECT_EQ(WebErrors()[0].rfind("Error connecting to " + server.Url("/f") + ": ", 0), 0u) << WebErrors()[0];
}

TEST_F(HttpDownloadTest, RefusedConnection)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/setup.exe";
    http.request(url, {});
    EXPECT_FALSE(http.getAccepted());
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::ConnectionFailed);
    EXPECT_FALSE(http.hasMore());
    ASSERT_EQ(WebErrors().size(), 1u);
    EXPECT_EQ(WebErrors()[0].rfind("Error connecting to " + url + ": Connection refused", 0), 0u) << WebErrors()[0];
}

TEST_F(HttpDownloadTest, BodyThatEndsEarlyIsInterruptedAndClosesTheSocket)
{
    const std::string body = Pattern(20000);
    Reply cut = Reply::Of(body);
    cut.cutAfter = 10000;
    server.Serve("/cut", cut);

    EXPECT_EQ(Fetch(server.Url("/cut")), body.substr(0, 10000));
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Interrupted);
    EXPECT_EQ(http.getReceived(), 10000);
    EXPECT_FALSE(http.currentSession()->connected());

    // The caller's stream already stood past the announced end: Failed.
    std::stringstream ahead;
    ahead << body;
    http.request(server.Url("/cut"), {});
    while (http.hasMore())
        http.readChunk(ahead);
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Failed);

    // A reset after the first chunk has been read.
    Reply reset = Reply::Of(body);
    reset.resetOnCut = true;
    ExpectInterruptedByReset(reset);
}

TEST_F(HttpDownloadTest, AbsurdContentLengthOnAResumeIsAnInterruptionNotAnOverflow)
{
    // POCO's server cannot announce such a length itself: the answer is written raw.
    const std::string body = Pattern(100);
    server.Handle("/huge.exe", [&](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse&) {
        const std::string answer = "HTTP/1.1 206 Partial Content\r\nContent-Length: " +
                                   std::to_string(std::numeric_limits<int64_t>::max()) +
                                   "\r\nConnection: close\r\n\r\n" + body.substr(10);
        auto& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
        socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
        socket.shutdown();
    });

    std::stringstream file;
    file << body.substr(0, 10);
    http.setOffset(10);
    http.request(server.Url("/huge.exe"), {});
    ASSERT_TRUE(http.getAccepted());
    EXPECT_EQ(http.getContentLength(), std::numeric_limits<int64_t>::max());
    while (http.hasMore())
        http.readChunk(file);

    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Interrupted);
    EXPECT_EQ(file.str(), body);
    EXPECT_GE(http.getProgress(), 0.0);
    EXPECT_LT(http.getProgress(), 1e-9);
}

TEST_F(HttpDownloadTest, BodyWithoutContentLengthIsReadToItsEnd)
{
    const std::string body = Pattern(2 * HttpDownload::ChunkSize + 77);
    for (const auto length : {Reply::Length::Chunked, Reply::Length::Close})
    {
        Reply reply = Reply::Of(body);
        reply.length = length;
        server.Serve("/stream", reply);

        http.request(server.Url("/stream"), {});
        ASSERT_TRUE(http.getAccepted());
        EXPECT_EQ(http.getContentLength(), -1);
        std::ostringstream out;
        int64_t chunks = 0;
        while (http.hasMore())
        {
            // Every chunk handed out carries data: an end is never an empty chunk.
            EXPECT_GT(http.readChunk(out), 0);
            EXPECT_DOUBLE_EQ(http.getProgress(), 0.0);
            ++chunks;
        }
        EXPECT_EQ(out.str(), body);
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
        EXPECT_DOUBLE_EQ(http.getProgress(), 1.0);
        EXPECT_GE(chunks, 3);
    }

    // A chunked body broken off by a reset. (An orderly close between
    // chunks looks like the end to POCO, as it does for a body without any
    // length.)
    if (Korvane::Test::RunningUnderWine())
        GTEST_SKIP() << "Wine closes the server's socket in order, so no reset reaches the client";
    Reply reset = Reply::Of(body);
    reset.length = Reply::Length::Chunked;
    reset.resetOnCut = true;
    ExpectInterruptedByReset(reset);
}

TEST_F(HttpDownloadTest, TargetIsPercentEncodedOnceAndQueryEscapesStay)
{
    server.SetDefault(Reply::Of("ok"));
    struct Case
    {
        std::string pathAndQuery;
        std::string target;
    };
    const Case cases[] = {
        {"/dir/my file;v2.exe", "/dir/my%20file%3Bv2.exe"},
        {"/a%20b,c.exe?q=a%2Fb&x=1;2", "/a%20b%2Cc.exe?q=a%2Fb&x=1%3B2"},
        {"/%7Bx%7D%5E.exe", "/%7Bx%7D%5E.exe"},
        {"?only=query", "/?only=query"},
        {"", "/"},
        {"/caf%C3%A9.exe?n=%C3%A9", "/caf%C3%A9.exe?n=%C3%A9"},
    };
    for (const Case& c : cases)
    {
        log.Clear();
        EXPECT_EQ(Fetch(server.Url(c.pathAndQuery)), "ok") << c.pathAndQuery;
        EXPECT_EQ(server.LastRequest().target, c.target) << c.pathAndQuery;
        EXPECT_TRUE(Contains(log.Messages("web"), "Request URI: " + c.target));
    }
    // A fragment is never sent.
    Fetch(server.Url("/page.exe#part"));
    EXPECT_EQ(server.LastRequest().target, "/page.exe");
}

TEST(HttpDownloadRequestTarget, EncodesTheReservedCharacters)
{
    EXPECT_EQ(HttpDownload::RequestTarget("/a b<>{}|\\\"^`?#;,%", ""),
              "/a%20b%3C%3E%7B%7D%7C%5C%22%5E%60%3F%23%3B%2C%25");
    EXPECT_EQ(HttpDownload::RequestTarget("/-_.~!$&'()*+=:@", ""), "/-_.~!$&'()*+=:@");
    EXPECT_EQ(HttpDownload::RequestTarget("/\x7f\xff", "a=<b>&c=%2F d;e,f?#"), "/%7F%FF?a=%3Cb%3E&c=%2F%20d%3Be%2Cf?#");
    EXPECT_EQ(HttpDownload::RequestTarget("", "x"), "/?x");
}

TEST_F(HttpDownloadTest, ProgressIsReadableFromAnotherThreadDuringTheTransfer)
{
    const std::string body = Pattern(20000);
    Reply reply = Reply::Of(body);
    reply.stallAfter = 10000;
    server.Serve("/slow.exe", reply);

    std::string read;
    std::thread transfer([&] { read = Fetch(server.Url("/slow.exe")); });
    ASSERT_TRUE(server.WaitForStall());
    // The first chunk arrives; the second waits for the stalled server.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (http.getReceived() < static_cast<int64_t>(HttpDownload::ChunkSize) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(http.getReceived(), static_cast<int64_t>(HttpDownload::ChunkSize));
    EXPECT_DOUBLE_EQ(http.getProgress(), static_cast<double>(HttpDownload::ChunkSize) / 20000.0);
    EXPECT_EQ(http.getContentLength(), 20000);
    server.Release();
    transfer.join();

    EXPECT_EQ(read, body);
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
    EXPECT_DOUBLE_EQ(http.getProgress(), 1.0);
}

TEST_F(HttpDownloadTest, UnparsableUrlThrowsFromRequest)
{
    EXPECT_THROW(http.request("http://127.0.0.1:port/x", {}), Poco::Exception);
    // The object stays usable.
    server.Serve("/x", Reply::Of("fine"));
    EXPECT_EQ(Fetch(server.Url("/x")), "fine");
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
}
}
