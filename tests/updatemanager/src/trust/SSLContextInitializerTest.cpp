#include "updatemanager/src/trust/EncipheredData.h"
#include "updatemanager/src/trust/SSLContextInitializer.h"

#include "tests/support/BuildPaths.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustStore.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/X509Certificate.h>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

using Korvane::Test::LogCapture;
using Korvane::Test::ReadFile;
using Korvane::Test::ScopedEnvironment;
using Korvane::Test::TempDir;
using Korvane::Test::TrustStore;
namespace Secret = Korvane::UpdateManager::EncipheredData;

namespace
{
bool IsEmptyFolder(const boost::filesystem::path& folder)
{
    return boost::filesystem::is_empty(folder);
}

class SSLContextInitializerTest : public ::testing::Test
{
protected:
    // Forgets an earlier set-up of this process, so that the next
    // construction runs the whole set-up again.
    static void ForgetEarlierSetUp()
    {
        auto& factories = Poco::Net::SSLManager::instance().privateKeyFactoryMgr();
        if (factories.hasFactory(Poco::Korvane::SSLContextInitializer::FactoryName))
            factories.removeFactory(Poco::Korvane::SSLContextInitializer::FactoryName);
    }

    std::vector<LogCapture::Entry> InitLines() const
    {
        std::vector<LogCapture::Entry> lines;
        for (const auto& entry : log.Entries())
            if (entry.channel == "init")
                lines.push_back(entry);
        return lines;
    }

    int Count(const std::string& level) const
    {
        int count = 0;
        for (const auto& entry : InitLines())
            count += entry.level == level ? 1 : 0;
        return count;
    }

    // How many of the built-in authorities the context trusts, against how
    // many a context that loaded the whole list trusts.
    static void ExpectTheBuiltInListTrusted(const Poco::Net::Context::Ptr& context)
    {
        std::string list;
        for (const std::string& certificate : Secret::BuiltInCertificates())
            list += certificate + "\n";
        SSL_CTX* whole = SSL_CTX_new(TLS_client_method());
        BIO* text = BIO_new_mem_buf(list.data(), static_cast<int>(list.size()));
        int trusted = 0;
        int trustedByWhole = 0;
        std::vector<X509*> authorities;
        while (X509* authority = PEM_read_bio_X509(text, nullptr, nullptr, nullptr))
        {
            X509_STORE_add_cert(SSL_CTX_get_cert_store(whole), authority);
            authorities.push_back(authority);
        }
        for (X509* authority : authorities)
        {
            trusted += TrustStore::Verify(context->sslContext(), authority) == X509_V_OK ? 1 : 0;
            trustedByWhole += TrustStore::Verify(whole, authority) == X509_V_OK ? 1 : 0;
            X509_free(authority);
        }
        BIO_free(text);
        SSL_CTX_free(whole);
        EXPECT_EQ(authorities.size(), Secret::BuiltInCertificates().size());
        EXPECT_GT(trusted, 0);
        EXPECT_EQ(trusted, trustedByWhole);
    }

    LogCapture log{{"init"}};
    TempDir temp;
    ScopedEnvironment tmpdir{"TMPDIR", temp.path().string()};
};

TEST_F(SSLContextInitializerTest, SetsUpTheClientContextOnceAndRemovesTheCaFile)
{
    ForgetEarlierSetUp();
    Poco::Korvane::SSLContextInitializer first;

    auto& manager = Poco::Net::SSLManager::instance();
    EXPECT_TRUE(manager.privateKeyFactoryMgr().hasFactory("MyEmptyPassphraseHandler"));
    const Poco::Net::Context::Ptr context = manager.defaultClientContext();
    ASSERT_FALSE(context.isNull());
    EXPECT_EQ(context->usage(), Poco::Net::Context::CLIENT_USE);
    EXPECT_EQ(context->verificationMode(), Poco::Net::Context::VERIFY_RELAXED);
    EXPECT_TRUE(context->extendedCertificateVerificationEnabled());
    ExpectTheBuiltInListTrusted(context);
    EXPECT_TRUE(IsEmptyFolder(temp.path()));

    const auto lines = InitLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, Secret::Decipher(Secret::tlsSetupStart));
    EXPECT_EQ(lines[1].message, Secret::Decipher(Secret::tlsCaFileWrite));
    EXPECT_EQ(lines[2].message, Secret::Decipher(Secret::tlsContextReady));
    EXPECT_EQ(lines[2].level, LogLevelName(LOG_INFO));

    // A second construction in the same process finds the set-up done.
    log.Clear();
    Poco::Korvane::SSLContextInitializer second;
    EXPECT_TRUE(InitLines().empty());
    EXPECT_EQ(manager.defaultClientContext().get(), context.get());
}

TEST_F(SSLContextInitializerTest, FallsBackToTheProfileFolderWhenTheTemporaryFolderFails)
{
    const TempDir home;
    const ScopedEnvironment noTemp("TMPDIR", (temp.path() / "missing").string());
    const ScopedEnvironment profile("HOME", home.path().string());
    ForgetEarlierSetUp();

    Poco::Korvane::SSLContextInitializer initializer;

    // The temporary folder and the (undefined, so again temporary) resources folder fail.
    EXPECT_EQ(Count(LogLevelName(LOG_ERROR)), 2);
    for (const auto& entry : InitLines())
    {
        if (entry.level != LogLevelName(LOG_ERROR))
            continue;
        EXPECT_EQ(entry.message.rfind(Secret::Decipher(Secret::tlsCaFileError), 0), 0u) << entry.message;
    }
    EXPECT_EQ(InitLines().back().message, Secret::Decipher(Secret::tlsContextReady));
    const auto context = Poco::Net::SSLManager::instance().defaultClientContext();
    ExpectTheBuiltInListTrusted(context);
    EXPECT_TRUE(IsEmptyFolder(home.path()));
}

TEST_F(SSLContextInitializerTest, WithoutAnyWritableFolderNoContextOfItsOwn)
{
    const ScopedEnvironment noTemp("TMPDIR", (temp.path() / "missing").string());
    const ScopedEnvironment noProfile("HOME", (temp.path() / "no-home").string());
    ForgetEarlierSetUp();

    Poco::Korvane::SSLContextInitializer initializer;

    EXPECT_EQ(Count(LogLevelName(LOG_ERROR)), 3);
    EXPECT_EQ(Count(LogLevelName(LOG_INFO)), 0);
    EXPECT_TRUE(Poco::Net::SSLManager::instance().privateKeyFactoryMgr().hasFactory("MyEmptyPassphraseHandler"));
}

TEST(EncipheredData, BuiltInAuthoritiesAreTheSystemBundle)
{
    const std::string bundlePath = "/etc/ssl/certs/ca-certificates.crt";
    if (!boost::filesystem::exists(bundlePath))
        GTEST_SKIP() << "no " << bundlePath << " to compare with";
    const std::string bundle = ReadFile(bundlePath);

    const auto& certificates = Secret::BuiltInCertificates();
    ASSERT_FALSE(certificates.empty());
    std::string joined;
    for (const std::string& certificate : certificates)
    {
        std::istringstream pem(certificate);
        EXPECT_NO_THROW(Poco::Net::X509Certificate{pem});
        joined += certificate + "\n";
    }
    EXPECT_EQ(joined, bundle);
}

TEST(EncipheredData, NeitherTextsNorCertificatesAppearInTheClear)
{
    const std::string program = ReadFile("/proc/self/exe");
    ASSERT_FALSE(program.empty());

    std::ifstream texts(Korvane::Test::SourceDir() + "/updatemanager/cmake/EncipheredTexts.txt");
    std::string line;
    int checked = 0;
    while (std::getline(texts, line))
    {
        const std::size_t bar = line.find('|');
        if (line.empty() || line[0] == '#' || bar == std::string::npos)
            continue;
        // Single words such as the channel name occur elsewhere anyway.
        const std::string text = line.substr(bar + 1);
        if (text.size() < 10 || text.find(' ') == std::string::npos)
            continue;
        EXPECT_EQ(program.find(text), std::string::npos) << text;
        ++checked;
    }
    EXPECT_GT(checked, 5);

    // A base64 line from inside a certificate.
    const std::string& first = Secret::BuiltInCertificates().front();
    const std::size_t lineStart = first.find('\n') + 1;
    const std::string body = first.substr(lineStart, first.find('\n', lineStart) - lineStart);
    ASSERT_GE(body.size(), 40u);
    EXPECT_EQ(program.find(body), std::string::npos);
}
}
