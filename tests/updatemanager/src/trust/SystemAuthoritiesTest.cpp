// The system store's certificates (Windows) as OpenSSL trusts them: read
// from DER, added to the context's store, bad ones left out with a line.
#include "updatemanager/src/trust/SystemAuthorities.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustStore.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

using namespace Korvane::Test;

namespace
{
std::string Der(X509* certificate)
{
    unsigned char* bytes = nullptr;
    const int size = i2d_X509(certificate, &bytes);
    std::string der(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    OPENSSL_free(bytes);
    return der;
}

TEST(SystemAuthoritiesTest, StoreCertificatesBecomeTrustedAndUnreadableOnesAreLeftOut)
{
    TempDir dir;
    const TestCertificates certificates(dir.path());
    const auto server = certificates.Issue("server", {"localhost"});
    X509* authority = TrustStore::ReadCertificate(certificates.TrustedCaFile());
    ASSERT_NE(authority, nullptr);
    const std::string der = Der(authority);
    X509_free(authority);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    EXPECT_NE(TrustStore::Verify(context, server.certificate), X509_V_OK);

    LogCapture log({"init"});
    const std::vector<std::string> store = {der, der, "not a certificate", der.substr(0, der.size() / 2),
                                            der + "trailing", ""};
    // The second copy is taken as well, without an error.
    EXPECT_EQ(Poco::Korvane::AddSystemAuthorities(SSL_CTX_get_cert_store(context), store), 2);
    EXPECT_EQ(TrustStore::Verify(context, server.certificate), X509_V_OK);

    std::vector<std::string> leftOut;
    for (const std::string& message : log.Messages("init"))
        if (message.find("cannot be read; left out") != std::string::npos)
            leftOut.push_back(message);
    EXPECT_EQ(leftOut.size(), 4u);
    EXPECT_EQ(leftOut.front(), "A certificate of the system's store (17 bytes) cannot be read; left out");
    SSL_CTX_free(context);
}
}
