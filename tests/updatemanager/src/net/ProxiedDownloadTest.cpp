// Requests through the proxy the system names (here: the conventional
// variables), with a real tinyproxy on loopback: the resources request, the
// installer download and its resume over plain http, https through a CONNECT
// tunnel, and the proxy settings that cannot work.
#include "updatemanager/src/download/BackgroundDownloader.h"
#include "updatemanager/src/net/HttpDownload.h"
#include "updatemanager/src/trust/SSLContextInitializer.h"

#include "tests/support/LogCapture.h"
#include "tests/support/NetworkTestHost.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TinyproxyServer.h"
#include "tests/support/TricklingRelay.h"
#include "tests/support/WaitFor.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Korvane::Test;
using Korvane::UpdateManager::BackgroundDownloader;
using Korvane::UpdateManager::DownloadRequest;
using Korvane::UpdateManager::DownloadState;
using Korvane::UpdateManager::HttpDownload;
using Korvane::UpdateManager::HttpDownloadStatus;

namespace
{
std::string Md5(const std::string& bytes)
{
    Poco::MD5Engine md5;
    md5.update(bytes);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

class ProxiedDownloadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempDir>();
        certificates = std::make_unique<TestCertificates>(folder->path());
        SetEnvironment("SSL_CERT_FILE", certificates->TrustedCaFile());
        initializer = std::make_unique<Poco::Korvane::SSLContextInitializer>();
    }

    void SetUp() override
    {
        if (!TinyproxyServer::Installed())
            GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
    }

    // A proxy for both schemes, as a user's environment names it.
    void UseProxy(const std::vector<uint16_t>& connectPorts = {})
    {
        proxy = std::make_unique<TinyproxyServer>(dir / "proxy", connectPorts);
        ASSERT_TRUE(proxy->Running()) << proxy->Diagnostics();
        variables.push_back(std::make_unique<ScopedEnvironment>("http_proxy", proxy->Url()));
        variables.push_back(std::make_unique<ScopedEnvironment>("HTTPS_PROXY", proxy->Url()));
    }

    std::vector<std::string> WebErrors() const
    {
        std::vector<std::string> errors;
        for (const auto& entry : log.Entries())
            if (entry.channel == "web" && entry.level == LogLevelName(LOG_ERROR))
                errors.push_back(entry.message);
        return errors;
    }

    // A server with a certificate for 127.0.0.1.
    std::unique_ptr<TestHttpServer> HttpsServer() const
    {
        const auto files = certificates->Issue("loopback", {"127.0.0.1"});
        return std::make_unique<TestHttpServer>(TestHttpServer::Tls{files.certificate, files.privateKey});
    }

    // Seconds the transfer under way on transfer goes on after a stop.
    static double StopAndJoin(HttpDownload& http, std::thread& transfer)
    {
        const auto start = std::chrono::steady_clock::now();
        http.requestStop();
        transfer.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::string Fetch(HttpDownload& http, const std::string& url)
    {
        http.request(url, {});
        std::ostringstream body;
        if (http.getAccepted())
            while (http.hasMore())
                http.readChunk(body);
        return body.str();
    }

    static inline std::unique_ptr<TempDir> folder;
    static inline std::unique_ptr<TestCertificates> certificates;
    static inline std::unique_ptr<Poco::Korvane::SSLContextInitializer> initializer;

    TempDir dir;
    // Unset whatever the machine's own environment names.
    ScopedEnvironment noProxy{"no_proxy", ""};
    ScopedEnvironment noProxyUpper{"NO_PROXY", ""};
    std::vector<std::unique_ptr<ScopedEnvironment>> variables;
    std::unique_ptr<TinyproxyServer> proxy;
    LogCapture log{{"web", "download"}};
};

// The proxy adds its Via header to what it forwards: the server sees it.
TEST_F(ProxiedDownloadTest, ResourcesRequestAndResumedDownloadGoThroughTheProxy)
{
    UseProxy();
    ASSERT_FALSE(HasFatalFailure());
    TestHttpServer server;
    const std::string body = std::string(100000, 'p') + std::string(60000, 'q');
    Reply cut = Reply::Of(body);
    cut.cutAfter = 90000;
    server.ServeInTurn("/files/setup.exe", {cut, Reply::Of(body)});
    server.Serve("/api/resources/soft/SKU/windows/latest", Reply::Of(R"({"resources": []})"));

    HttpDownload http;
    boost::property_tree::ptree answer;
    EXPECT_TRUE(http.GetResources(server.Url("/api/resources/soft/SKU/windows/latest"), {}, answer));
    EXPECT_TRUE(server.LastRequest().Has("Via")) << "not through the proxy";

    BackgroundDownloader downloader;
    DownloadRequest request;
    request.url = server.Url("/files/setup.exe");
    request.destination = (dir / "setup.exe").string();
    request.checksum = Md5(body);
    request.expectedSize = static_cast<int64_t>(body.size());
    for (const DownloadState expected : {DownloadState::Interrupted, DownloadState::Complete})
    {
        downloader.startDownload(request);
        ASSERT_TRUE(WaitFor([&] {
            return downloader.getState() != DownloadState::Idle && downloader.getState() != DownloadState::Downloading;
        }));
        downloader.stopDownload();
        EXPECT_EQ(downloader.getState(), expected);
    }
    EXPECT_EQ(ReadFile(dir / "setup.exe"), body);
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const RecordedRequest& seen : requests)
        EXPECT_TRUE(seen.Has("Via")) << seen.target;
    EXPECT_EQ(requests[2].Header("Range"), "bytes=57232-");
}

TEST_F(ProxiedDownloadTest, HttpsGoesThroughATunnelAndTheCertificateIsStillChecked)
{
    UseProxy();
    ASSERT_FALSE(HasFatalFailure());
    const auto right = certificates->Issue("right", {"127.0.0.1"});
    TestHttpServer server(TestHttpServer::Tls{right.certificate, right.privateKey});
    server.Serve("/setup.exe", Reply::Of("over tls"));
    HttpDownload http;
    EXPECT_EQ(Fetch(http, server.Url("/setup.exe")), "over tls");
    EXPECT_FALSE(server.LastRequest().Has("Via")) << "the proxy saw inside the tunnel";
    EXPECT_NE(proxy->Log().find("CONNECT"), std::string::npos) << proxy->Log();

    // A certificate for another name is refused through the tunnel as well
    // (POCO checks names only for addresses other than loopback).
    NetworkTestHost host;
    if (!host.skipReason.empty())
        GTEST_SKIP() << host.skipReason;
    ASSERT_TRUE(host.failure.empty()) << host.failure;
    const auto there = certificates->Issue("there", {host.address});
    TestHttpServer named(TestHttpServer::Tls{there.certificate, there.privateKey}, host.address);
    named.Serve("/setup.exe", Reply::Of("named"));
    EXPECT_EQ(Fetch(http, named.Url("/setup.exe")), "named");
    const auto wrong = certificates->Issue("wrong", {"elsewhere.invalid"});
    TestHttpServer impostor(TestHttpServer::Tls{wrong.certificate, wrong.privateKey}, host.address);
    impostor.Serve("/setup.exe", Reply::Of("not to be read"));
    EXPECT_EQ(Fetch(http, impostor.Url("/setup.exe")), "");
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::ConnectionFailed);
    EXPECT_EQ(impostor.RequestCount(), 0u);
}

TEST_F(ProxiedDownloadTest, BypassListAndUnusableSettings)
{
    // Tunnels only to a port nothing here uses.
    UseProxy({1});
    ASSERT_FALSE(HasFatalFailure());
    const auto right = certificates->Issue("right", {"127.0.0.1"});
    TestHttpServer server(TestHttpServer::Tls{right.certificate, right.privateKey});
    server.Serve("/setup.exe", Reply::Of("over tls"));
    HttpDownload http;

    EXPECT_EQ(Fetch(http, server.Url("/setup.exe")), "");
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::ConnectionFailed);
    EXPECT_EQ(server.RequestCount(), 0u);
    ASSERT_EQ(WebErrors().size(), 1u);
    EXPECT_NE(WebErrors()[0].find("Cannot establish proxy connection"), std::string::npos) << WebErrors()[0];

    {
        ScopedEnvironment bypass("no_proxy", "localhost,127.0.0.1");
        EXPECT_EQ(Fetch(http, server.Url("/setup.exe")), "over tls");
    }

    log.Clear();
    ScopedEnvironment garbage("HTTPS_PROXY", "proxy.invalid:notaport");
    HttpDownload fresh;
    EXPECT_EQ(Fetch(fresh, server.Url("/setup.exe")), "");
    EXPECT_EQ(fresh.getStatus(), HttpDownloadStatus::ConnectionFailed);
    ASSERT_EQ(WebErrors().size(), 1u);
    EXPECT_NE(WebErrors()[0].find("https_proxy is not a proxy address: its port is not a port number"),
              std::string::npos)
        << WebErrors()[0];
    EXPECT_EQ(server.RequestCount(), 1u) << "only the bypassed request arrived";
}

// Through the tunnel, a stop and the resources deadline hold as on a direct
// connection: the tunnel is made, and read, on the transfer's own guarded
// socket. The time-outs are long, so that only the stop or the deadline can
// end these transfers within the bounds.
TEST_F(ProxiedDownloadTest, AStopEndsAStalledHttpsBodyAsSoonAsDirectly)
{
    const std::string body(300000, 's');
    for (const bool proxied : {false, true})
    {
        SCOPED_TRACE(proxied ? "through the proxy" : "direct");
        if (proxied)
            UseProxy();
        ASSERT_FALSE(HasFatalFailure());
        const auto server = HttpsServer();
        Reply reply = Reply::Of(body);
        reply.stallAfter = 64 * 1024;
        server->Serve("/setup.exe", reply);
        HttpDownload http;
        http.setTimeout(std::chrono::seconds(30));
        std::string read;
        std::thread transfer([&] { read = Fetch(http, server->Url("/setup.exe")); });
        EXPECT_TRUE(server->WaitForStall());
        // The bytes before the stall are read; the transfer waits for more.
        EXPECT_TRUE(WaitFor([&] { return http.getReceived() > 0; }));

        EXPECT_LT(StopAndJoin(http, transfer), 10.0);
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Interrupted);
        EXPECT_LT(read.size(), body.size());
        server->Release();
    }
}

TEST_F(ProxiedDownloadTest, TheResourcesDeadlineHoldsForATricklingHttpsAnswer)
{
    // Time-out 3 s (ample for the connection, the tunnel and the handshake on
    // a busy machine), so the whole request may take 9 s; the answer, a byte
    // every 0.2 s, would take about a minute.
    Reply slow = Reply::Of(R"({"resources":[]})" + std::string(300, ' '));
    slow.trickle = std::chrono::milliseconds(200);
    for (const bool proxied : {false, true})
    {
        SCOPED_TRACE(proxied ? "through the proxy" : "direct");
        if (proxied)
            UseProxy();
        ASSERT_FALSE(HasFatalFailure());
        log.Clear();
        const auto server = HttpsServer();
        server->Serve("/api/resources/soft/SKU/windows/latest", slow);
        HttpDownload http;
        http.setTimeout(std::chrono::seconds(3));
        boost::property_tree::ptree answer;

        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(http.GetResources(server->Url("/api/resources/soft/SKU/windows/latest"), {}, answer));
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Interrupted);
        EXPECT_EQ(WebErrors(), std::vector<std::string>{"Failed to get resources, connection interrupted."});
    }
}

// A server whose TLS handshake comes a byte a second, each byte well within
// the time-out: the handshake waits through the guard like any read, so the
// deadline and a stop end it, directly and through the tunnel, long before
// the hundreds of bytes of the handshake could arrive.
TEST_F(ProxiedDownloadTest, ATrickledTlsHandshakeEndsAtTheDeadlineOrOnAStop)
{
    const std::string path = "/api/resources/soft/SKU/windows/latest";
    for (const bool proxied : {false, true})
        for (const bool stop : {false, true})
        {
            SCOPED_TRACE(std::string(proxied ? "through the proxy" : "direct") + (stop ? ", stop" : ", deadline"));
            if (proxied && !proxy)
                UseProxy();
            ASSERT_FALSE(HasFatalFailure());
            log.Clear();
            const auto server = HttpsServer();
            server->Serve(path, Reply::Of(R"({"resources":[]})"));
            const TricklingRelay relay(server->Port(), std::chrono::seconds(1));
            const std::string url = "https://127.0.0.1:" + std::to_string(relay.Port()) + path;
            HttpDownload http;
            const auto start = std::chrono::steady_clock::now();
            if (stop)
            {
                http.setTimeout(std::chrono::seconds(30));
                std::thread transfer([&] { Fetch(http, url); });
                // The handshake is under way.
                EXPECT_TRUE(WaitFor([&] { return relay.Trickled() >= 2; }));
                EXPECT_LT(StopAndJoin(http, transfer), 10.0);
            }
            else
            {
                // The whole request may take three time-outs: 6 s.
                http.setTimeout(std::chrono::seconds(2));
                boost::property_tree::ptree answer;
                EXPECT_FALSE(http.GetResources(url, {}, answer));
                EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
            }
            EXPECT_EQ(http.getStatus(), HttpDownloadStatus::ConnectionFailed);
            EXPECT_LT(relay.Trickled(), 100);
            EXPECT_EQ(server->RequestCount(), 0u);
            const std::string why = stop ? "transfer stopped" : "request took too long";
            const std::vector<std::string> errors = WebErrors();
            EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& error) {
                return error.find("Error connecting to " + url) == 0 && error.find(why) != std::string::npos;
            })) << (errors.empty() ? "" : errors.front());
        }
}

// A proxy that takes the CONNECT and never answers it: the wait for its
// answer hears the stop too.
TEST_F(ProxiedDownloadTest, AStopEndsTheWaitForAProxyThatNeverAnswers)
{
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    ScopedEnvironment https("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(silent.address().port()));
    HttpDownload http;
    http.setTimeout(std::chrono::seconds(30));
    std::thread transfer([&] { Fetch(http, "https://127.0.0.1:9/setup.exe"); });
    // The tunnel is asked for, then nothing comes back (and the connection
    // stays open until the end).
    std::string asked(7, '\0');
    Poco::Net::StreamSocket accepted;
    if (silent.poll(Poco::Timespan(30, 0), Poco::Net::Socket::SELECT_READ))
    {
        accepted = silent.acceptConnection();
        accepted.setReceiveTimeout(Poco::Timespan(30, 0));
        asked.resize(static_cast<std::size_t>(std::max(0, accepted.receiveBytes(asked.data(), 7))));
    }
    EXPECT_EQ(asked, "CONNECT");

    EXPECT_LT(StopAndJoin(http, transfer), 10.0);
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::ConnectionFailed);
}
}
