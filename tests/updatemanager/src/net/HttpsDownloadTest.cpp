#include "updatemanager/src/net/HttpDownload.h"
#include "updatemanager/src/trust/EncipheredData.h"
#include "updatemanager/src/trust/SSLContextInitializer.h"

#include "tests/support/LogCapture.h"
#include "tests/support/NetworkTestHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPlatform.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/X509Certificate.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>

using Korvane::Test::LogCapture;
using Korvane::Test::NetworkTestHost;
using Korvane::Test::Reply;
using Korvane::Test::TempDir;
using Korvane::Test::TestCertificates;
using Korvane::Test::TestHttpServer;
using Korvane::UpdateManager::HttpDownload;
using Korvane::UpdateManager::HttpDownloadStatus;
namespace Secret = Korvane::UpdateManager::EncipheredData;

namespace
{
class HttpsDownloadTest : public ::testing::Test
{
protected:
    // Once per process, as the context is: its trust is fixed when it is made.
    // The folder goes at the process's end.
    static void SetUpTestSuite()
    {
        if (initializer)
            return;
        folder = std::make_unique<TempDir>();
        certificates = std::make_unique<TestCertificates>(folder->path());
        // Trusted by OpenSSL's default paths, which the context loads besides the built-in list.
        Korvane::Test::SetEnvironment("SSL_CERT_FILE", certificates->TrustedCaFile());
        initializer = std::make_unique<Poco::Korvane::SSLContextInitializer>();
    }

    std::string Fetch(const std::string& url)
    {
        http.request(url, {});
        std::ostringstream body;
        if (http.getAccepted())
            while (http.hasMore())
                http.readChunk(body);
        return body.str();
    }

    TestHttpServer::Tls Certificate(const std::string& name, const std::vector<std::string>& hosts,
                                    TestCertificates::Issuer issuer = TestCertificates::Issuer::Trusted,
                                    long validFrom = -3600, long validUntil = 30L * 24 * 3600)
    {
        const auto files = certificates->Issue(name, hosts, issuer, validFrom, validUntil);
        return TestHttpServer::Tls{files.certificate, files.privateKey};
    }

    std::vector<std::string> Messages(const std::string& channel, int level) const
    {
        std::vector<std::string> messages;
        for (const auto& entry : log.Entries())
            if (entry.channel == channel && entry.level == LogLevelName(level))
                messages.push_back(entry.message);
        return messages;
    }

    // The rejected fetch ends as a connection failure before any request reaches the server.
    void ExpectRejected(TestHttpServer& server, const std::string& url)
    {
        EXPECT_EQ(Fetch(url), "");
        EXPECT_FALSE(http.getAccepted());
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::ConnectionFailed);
        EXPECT_EQ(server.RequestCount(), 0u);
        const auto errors = Messages("web", LOG_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Error connecting to " + url + ": ", 0), 0u) << errors[0];
    }

    static inline std::unique_ptr<TempDir> folder;
    static inline std::unique_ptr<TestCertificates> certificates;
    static inline std::unique_ptr<Poco::Korvane::SSLContextInitializer> initializer;

    const std::string certificateChannel = Secret::Decipher(Secret::certChannel);
    LogCapture log{{"web", certificateChannel}};
    HttpDownload http;
};

TEST_F(HttpsDownloadTest, TrustedServerOverTlsWithTheSchemeInCapitals)
{
    TestHttpServer server(Certificate("right", {"localhost", "127.0.0.1"}));
    server.Serve("/setup.exe", Reply::Of(std::string(20000, 's')));

    const std::string url = "HTTPS://127.0.0.1:" + std::to_string(server.Port()) + "/setup.exe";
    EXPECT_EQ(Fetch(url), std::string(20000, 's'));
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
    EXPECT_NE(dynamic_cast<const Poco::Net::HTTPSClientSession*>(http.currentSession()), nullptr);
    EXPECT_TRUE(Messages(certificateChannel, LOG_ERROR).empty());

    // The TLS session reconnects for the next request to the same server.
    const auto* reused = http.currentSession();
    EXPECT_EQ(Fetch(server.Url("/setup.exe")), std::string(20000, 's'));
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
    EXPECT_EQ(http.currentSession(), reused);
    EXPECT_EQ(server.RequestCount(), 2u);

    // Same host, other scheme and port: a plain session replaces the TLS one.
    TestHttpServer plain;
    plain.Serve("/setup.exe", Reply::Of("plain"));
    const auto* tls = http.currentSession();
    EXPECT_EQ(Fetch(plain.Url("/setup.exe")), "plain");
    EXPECT_NE(http.currentSession(), tls);
    EXPECT_EQ(dynamic_cast<const Poco::Net::HTTPSClientSession*>(http.currentSession()), nullptr);

    // Without a port, HTTPS means 443; whatever answers there does not matter.
    http.request("HTTPS://127.0.0.1/setup.exe", {});
    EXPECT_NE(dynamic_cast<const Poco::Net::HTTPSClientSession*>(http.currentSession()), nullptr);
    EXPECT_EQ(http.currentSession()->getPort(), 443);
}

// A redirect may move to another https server, never down to plain http.
TEST_F(HttpsDownloadTest, RedirectsStayOnHttps)
{
    TestHttpServer first(Certificate("right", {"localhost", "127.0.0.1"}));
    TestHttpServer second(Certificate("right", {"localhost", "127.0.0.1"}));
    TestHttpServer plain;
    second.Serve("/blob.exe", Reply::Of("over tls"));
    plain.Serve("/blob.exe", Reply::Of("in the clear"));
    Reply toSecond = Reply::Of("", 307);
    toSecond.headers.push_back({"Location", second.Url("/blob.exe")});
    first.Serve("/up", toSecond);
    Reply toPlain = Reply::Of("", 302);
    toPlain.headers.push_back({"Location", plain.Url("/blob.exe")});
    first.Serve("/down", toPlain);

    EXPECT_EQ(Fetch(first.Url("/up")), "over tls");
    EXPECT_EQ(http.getFinalUrl(), second.Url("/blob.exe"));

    log.Clear();
    EXPECT_EQ(Fetch(first.Url("/down")), "");
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Failed);
    EXPECT_EQ(plain.RequestCount(), 0u);
    const auto errors = Messages("web", LOG_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("not followed: it leads from https to http"), std::string::npos) << errors[0];
}

// OpenSSL takes whatever the socket holds in one read, several records at
// once; those records are handed out although the socket then stays silent.
TEST_F(HttpsDownloadTest, RecordsReadAheadArriveBeforeAStalledServerTimesOut)
{
    TestHttpServer server(Certificate("right", {"localhost", "127.0.0.1"}));
    Reply reply = Reply::Of(std::string(100000, 'r'));
    reply.stallAfter = 60000;
    server.Serve("/setup.exe", reply);
    http.setTimeout(std::chrono::seconds(1));

    http.request(server.Url("/setup.exe"), {});
    ASSERT_TRUE(http.getAccepted());
    // The bytes before the stall are all sent before the body is read.
    ASSERT_TRUE(server.WaitForStall());
    std::ostringstream body;
    while (http.hasMore())
        http.readChunk(body);
    EXPECT_TRUE(body.str() == std::string(60000, 'r')) << body.str().size() << " bytes";
    EXPECT_EQ(http.getReceived(), 60000);
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Interrupted);
    server.Release();
}

TEST_F(HttpsDownloadTest, CertificateFromAnUnknownAuthorityIsRejectedAndLogged)
{
    TestHttpServer server(Certificate("stranger", {"localhost", "127.0.0.1"}, TestCertificates::Issuer::Unknown));
    server.Serve("/setup.exe", Reply::Of("must not arrive"));

    ASSERT_NO_FATAL_FAILURE(ExpectRejected(server, server.Url("/setup.exe")));

    const auto rejected = Messages(certificateChannel, LOG_ERROR);
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].rfind(Secret::Decipher(Secret::certRejected), 0), 0u) << rejected[0];
    EXPECT_NE(rejected[0].find(Secret::Decipher(Secret::certIssuer) + "O=Korvane Test,CN=Korvane Test Unknown CA"),
              std::string::npos)
        << rejected[0];
    EXPECT_NE(rejected[0].find(Secret::Decipher(Secret::certCommonName) + "localhost"), std::string::npos)
        << rejected[0];
}

TEST_F(HttpsDownloadTest, ExpiredCertificateIsRejectedWithItsValidityInTheLog)
{
    const auto tls = Certificate("expired", {"localhost", "127.0.0.1"}, TestCertificates::Issuer::Trusted,
                                 -10L * 24 * 3600, -24L * 3600);
    TestHttpServer server(tls);
    server.Serve("/setup.exe", Reply::Of("must not arrive"));

    ASSERT_NO_FATAL_FAILURE(ExpectRejected(server, server.Url("/setup.exe")));

    const Poco::Net::X509Certificate certificate(tls.certificateFile);
    const std::string format = "%w, %d %b %Y %H:%M:%S %Z";
    const auto rejected = Messages(certificateChannel, LOG_ERROR);
    ASSERT_EQ(rejected.size(), 1u);
    const std::string& line = rejected[0];
    EXPECT_NE(line.find("certificate has expired"), std::string::npos) << line;
    EXPECT_NE(line.find(Secret::Decipher(Secret::certValidFrom) +
                        Poco::DateTimeFormatter::format(certificate.validFrom(), format) +
                        Secret::Decipher(Secret::certValidUntil) +
                        Poco::DateTimeFormatter::format(certificate.expiresOn(), format)),
              std::string::npos)
        << line;
    const std::size_t now = line.find(Secret::Decipher(Secret::certNow));
    ASSERT_NE(now, std::string::npos) << line;
    EXPECT_GT(line.substr(now).size(), Secret::Decipher(Secret::certNow).size() + 20) << line;
}

TEST_F(HttpsDownloadTest, CertificateForAnotherHostIsRejected)
{
    NetworkTestHost host;
    if (!host.skipReason.empty())
        GTEST_SKIP() << "Wrong-host check skipped: " << host.skipReason;
    ASSERT_TRUE(host.failure.empty()) << host.failure;

    // Control: a certificate naming the test host is accepted there.
    {
        TestHttpServer server(Certificate("host-right", {host.address}), host.address);
        server.Serve("/setup.exe", Reply::Of("ok"));
        EXPECT_EQ(Fetch(server.Url("/setup.exe")), "ok");
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
    }

    log.Clear();
    TestHttpServer server(Certificate("host-wrong", {"localhost", "127.0.0.1"}), host.address);
    server.Serve("/setup.exe", Reply::Of("must not arrive"));
    ASSERT_NO_FATAL_FAILURE(ExpectRejected(server, server.Url("/setup.exe")));
    const std::string error = Messages("web", LOG_ERROR).at(0);
    EXPECT_NE(error.find("Unacceptable certificate from " + host.address), std::string::npos) << error;
}
}
