#include "updatemanager/src/trust/DefaultAuthorities.h"
#include "updatemanager/src/trust/EncipheredData.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustStore.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <string>

using Korvane::Test::ReadFile;
using Korvane::Test::ScopedEnvironment;
using Korvane::Test::TempDir;
using Korvane::Test::TestCertificates;
using Korvane::Test::TrustStore;
namespace Secret = Korvane::UpdateManager::EncipheredData;

// Built-in authorities plus the library's defaults, with the certificates
// both hold parsed once: the same trust as the library's own default set-up,
// its default file and its default folder included.
TEST(DefaultAuthoritiesTest, TrustsWhatTheLibraryDefaultsTrust)
{
    TempDir dir;
    const TestCertificates certificates(dir.path());
    const auto fromFile = certificates.Issue("from-file", {"localhost"});
    const auto fromFolder = certificates.Issue("from-folder", {"localhost"}, TestCertificates::Issuer::Unknown);

    // Ours: the built-in list, as the set-up writes it.
    std::string builtIn;
    for (const std::string& certificate : Secret::BuiltInCertificates())
        builtIn += certificate + "\n";
    const std::string ourFile = dir.WriteFile("ours.pem", builtIn).string();
    // The default file holds the built-in list (as on Debian) and one more.
    const std::string defaultFile = dir.WriteFile("default.pem", builtIn + ReadFile(certificates.TrustedCaFile())).string();
    // The default folder holds the other authority under its hashed name.
    const std::string hashed = TrustStore::HashedName(certificates.UnknownCaFile());
    ASSERT_FALSE(hashed.empty());
    dir.WriteFile("default-folder/" + hashed, ReadFile(certificates.UnknownCaFile()));
    const ScopedEnvironment file("SSL_CERT_FILE", defaultFile);
    const ScopedEnvironment folder("SSL_CERT_DIR", (dir / "default-folder").string());

    SSL_CTX* libraryWay = SSL_CTX_new(TLS_client_method());
    SSL_CTX* ourWay = SSL_CTX_new(TLS_client_method());
    ASSERT_EQ(SSL_CTX_load_verify_locations(libraryWay, ourFile.c_str(), nullptr), 1);
    ASSERT_EQ(SSL_CTX_set_default_verify_paths(libraryWay), 1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(ourWay, ourFile.c_str(), nullptr), 1);
    Poco::Korvane::AddDefaultAuthorities(ourWay, Secret::BuiltInCertificates());

    EXPECT_EQ(TrustStore::Held(ourWay), TrustStore::Held(libraryWay));
    for (SSL_CTX* context : {libraryWay, ourWay})
    {
        EXPECT_EQ(TrustStore::Verify(context, fromFile.certificate), X509_V_OK);
        EXPECT_EQ(TrustStore::Verify(context, fromFolder.certificate), X509_V_OK);
    }
    SSL_CTX_free(libraryWay);
    SSL_CTX_free(ourWay);
}
