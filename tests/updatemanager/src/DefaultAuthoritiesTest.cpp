#include "updatemanager/src/DefaultAuthorities.h"
#include "updatemanager/src/EncipheredData.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

using Korvane::Test::ReadFile;
using Korvane::Test::ScopedEnvironment;
using Korvane::Test::TempDir;
using Korvane::Test::TestCertificates;
namespace Secret = Korvane::UpdateManager::EncipheredData;

namespace
{
X509* ReadCertificate(const std::string& file)
{
    FILE* in = std::fopen(file.c_str(), "r");
    if (in == nullptr)
        return nullptr;
    X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    return certificate;
}

// The certificates a store holds in memory, as DER.
std::set<std::string> Held(SSL_CTX* context)
{
    std::set<std::string> held;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        unsigned char* der = nullptr;
        const int size = certificate != nullptr ? i2d_X509(certificate, &der) : 0;
        if (size > 0)
            held.emplace(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
        OPENSSL_free(der);
    }
    return held;
}

bool Verifies(SSL_CTX* context, const std::string& certificateFile)
{
    X509* certificate = ReadCertificate(certificateFile);
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    const bool ok = certificate != nullptr && check != nullptr &&
                    X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(context), certificate, nullptr) == 1 &&
                    X509_verify_cert(check) == 1;
    X509_STORE_CTX_free(check);
    X509_free(certificate);
    return ok;
}
}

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
    X509* folderCa = ReadCertificate(certificates.UnknownCaFile());
    ASSERT_NE(folderCa, nullptr);
    char hashed[16];
    std::snprintf(hashed, sizeof(hashed), "%08lx.0", X509_subject_name_hash(folderCa));
    X509_free(folderCa);
    dir.WriteFile(std::string("default-folder/") + hashed, ReadFile(certificates.UnknownCaFile()));
    const ScopedEnvironment file("SSL_CERT_FILE", defaultFile);
    const ScopedEnvironment folder("SSL_CERT_DIR", (dir / "default-folder").string());

    SSL_CTX* libraryWay = SSL_CTX_new(TLS_client_method());
    SSL_CTX* ourWay = SSL_CTX_new(TLS_client_method());
    ASSERT_EQ(SSL_CTX_load_verify_locations(libraryWay, ourFile.c_str(), nullptr), 1);
    ASSERT_EQ(SSL_CTX_set_default_verify_paths(libraryWay), 1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(ourWay, ourFile.c_str(), nullptr), 1);
    Poco::Korvane::AddDefaultAuthorities(ourWay, Secret::BuiltInCertificates());

    EXPECT_EQ(Held(ourWay), Held(libraryWay));
    for (SSL_CTX* context : {libraryWay, ourWay})
    {
        EXPECT_TRUE(Verifies(context, fromFile.certificate));
        EXPECT_TRUE(Verifies(context, fromFolder.certificate));
    }
    SSL_CTX_free(libraryWay);
    SSL_CTX_free(ourWay);
}
