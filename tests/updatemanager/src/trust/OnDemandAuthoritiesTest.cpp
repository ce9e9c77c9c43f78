#include "updatemanager/src/trust/DefaultAuthorities.h"
#include "updatemanager/src/trust/EncipheredData.h"
#include "updatemanager/src/trust/OnDemandAuthorities.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustStore.h"

#include <Poco/Net/SSLException.h>

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Korvane::Test::ReadFile;
using Korvane::Test::ScopedEnvironment;
using Korvane::Test::TempDir;
using Korvane::Test::TestCertificates;
using Korvane::Test::TrustStore;
using Poco::Korvane::OnDemandAuthorities;
namespace Secret = Korvane::UpdateManager::EncipheredData;

namespace
{
std::string BuiltInText()
{
    std::string text;
    for (const std::string& certificate : Secret::BuiltInCertificates())
        text += certificate + "\n";
    return text;
}

std::vector<X509*> ReadAll(const std::string& pemText)
{
    std::vector<X509*> certificates;
    BIO* in = BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size()));
    while (X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr))
        certificates.push_back(certificate);
    BIO_free(in);
    return certificates;
}

class OnDemandAuthoritiesTest : public ::testing::Test
{
protected:
    ~OnDemandAuthoritiesTest() override
    {
        for (SSL_CTX* context : contexts)
            SSL_CTX_free(context);
    }

    SSL_CTX* NewContext()
    {
        contexts.push_back(SSL_CTX_new(TLS_client_method()));
        return contexts.back();
    }

    TempDir dir;
    TestCertificates certificates{dir.path()};
    std::vector<SSL_CTX*> contexts;
};
}

// The set-up's way (built-in list on demand, the library's default file and
// folder besides) against loading the list as a whole with the library's
// defaults: the same outcome for every built-in authority, for certificates
// of the default file's and the default folder's authorities and for one that
// nothing trusts; and nothing of the list is parsed before a chain needs it.
TEST_F(OnDemandAuthoritiesTest, TrustsExactlyWhatLoadingTheWholeListTrusts)
{
    const auto fromFile = certificates.Issue("from-file", {"localhost"});
    const auto fromFolder = certificates.Issue("from-folder", {"localhost"}, TestCertificates::Issuer::Unknown);
    TempDir otherDir;
    const TestCertificates other(otherDir.path());
    const auto fromNobody = other.Issue("from-nobody", {"localhost"});

    const std::string builtIn = BuiltInText();
    const std::string listFile = dir.WriteFile("list.pem", builtIn).string();
    const std::string defaultFile =
        dir.WriteFile("default.pem", builtIn + ReadFile(certificates.TrustedCaFile())).string();
    const std::string hashed = TrustStore::HashedName(certificates.UnknownCaFile());
    ASSERT_FALSE(hashed.empty());
    dir.WriteFile("default-folder/" + hashed, ReadFile(certificates.UnknownCaFile()));
    const ScopedEnvironment file("SSL_CERT_FILE", defaultFile);
    const ScopedEnvironment folder("SSL_CERT_DIR", (dir / "default-folder").string());

    SSL_CTX* whole = NewContext();
    ASSERT_EQ(SSL_CTX_load_verify_locations(whole, listFile.c_str(), nullptr), 1);
    ASSERT_EQ(SSL_CTX_set_default_verify_paths(whole), 1);

    SSL_CTX* onDemand = NewContext();
    const auto list = std::make_shared<const OnDemandAuthorities>(listFile);
    EXPECT_EQ(list->size(), Secret::BuiltInCertificates().size());
    OnDemandAuthorities::Attach(onDemand, list);
    Poco::Korvane::AddDefaultAuthorities(onDemand, Secret::BuiltInCertificates());
    list->AddNamesakes(SSL_CTX_get_cert_store(onDemand));
    EXPECT_EQ(TrustStore::Held(onDemand), TrustStore::Certificates(ReadFile(certificates.TrustedCaFile())));

    EXPECT_EQ(TrustStore::Verify(onDemand, fromFile.certificate), X509_V_OK);
    EXPECT_EQ(TrustStore::Verify(onDemand, fromFolder.certificate), X509_V_OK);
    EXPECT_NE(TrustStore::Verify(onDemand, fromNobody.certificate), X509_V_OK);
    for (const std::string& leaf : {fromFile.certificate, fromFolder.certificate, fromNobody.certificate})
        EXPECT_EQ(TrustStore::Verify(onDemand, leaf), TrustStore::Verify(whole, leaf)) << leaf;

    int trusted = 0;
    for (X509* authority : ReadAll(builtIn))
    {
        const int outcome = TrustStore::Verify(onDemand, authority);
        EXPECT_EQ(outcome, TrustStore::Verify(whole, authority));
        trusted += outcome == X509_V_OK ? 1 : 0;
        X509_free(authority);
    }
    EXPECT_GT(trusted, 0);
}

// Handshakes on several threads may ask the same store for names at once.
TEST_F(OnDemandAuthoritiesTest, ThreadsAskingOneStoreAtOnceGetTheSameOutcomes)
{
    const std::string builtIn = BuiltInText();
    const std::string listFile = dir.WriteFile("list.pem", builtIn).string();
    SSL_CTX* whole = NewContext();
    ASSERT_EQ(SSL_CTX_load_verify_locations(whole, listFile.c_str(), nullptr), 1);
    SSL_CTX* onDemand = NewContext();
    OnDemandAuthorities::Attach(onDemand, std::make_shared<const OnDemandAuthorities>(listFile));

    const std::vector<X509*> authorities = ReadAll(builtIn);
    std::vector<int> expected;
    for (X509* authority : authorities)
        expected.push_back(TrustStore::Verify(whole, authority));
    std::vector<std::vector<int>> outcomes(2);
    std::vector<std::thread> threads;
    for (std::vector<int>& mine : outcomes)
        // Each handshake verifies certificates of its own; only the store is shared.
        threads.emplace_back([&, out = &mine] {
            for (X509* authority : ReadAll(builtIn))
            {
                out->push_back(TrustStore::Verify(onDemand, authority));
                X509_free(authority);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::vector<int>& mine : outcomes)
        EXPECT_EQ(mine, expected);
    for (X509* authority : authorities)
        X509_free(authority);
}

// A certificate that the store holds already (from the library's default
// file) hides the list's certificates of the same name from the lookup; they
// are added beside it, as loading the whole list would have done.
TEST_F(OnDemandAuthoritiesTest, CertificatesNamedLikeOneTheStoreHoldsAreAddedBesideIt)
{
    TempDir otherDir;
    const TestCertificates other(otherDir.path()); // the same names, other keys
    const std::string listFile =
        dir.WriteFile("list.pem", ReadFile(other.TrustedCaFile()) + ReadFile(other.UnknownCaFile())).string();
    const auto list = std::make_shared<const OnDemandAuthorities>(listFile);

    SSL_CTX* context = NewContext();
    OnDemandAuthorities::Attach(context, list);
    X509* held = TrustStore::ReadCertificate(certificates.TrustedCaFile());
    ASSERT_NE(held, nullptr);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context), held);
    X509_free(held);
    list->AddNamesakes(SSL_CTX_get_cert_store(context));

    EXPECT_EQ(TrustStore::Held(context),
              TrustStore::Certificates(ReadFile(certificates.TrustedCaFile()) + ReadFile(other.TrustedCaFile())));
}

// A chain names its issuer as the issuer wrote it; the list's certificate is
// found whenever the library compares the two names equal (case, spaces and
// string types aside), and only then.
TEST_F(OnDemandAuthoritiesTest, FindsACertificateByEveryNameTheLibraryComparesEqual)
{
    const std::string listFile = dir.WriteFile("list.pem", ReadFile(certificates.TrustedCaFile())).string();
    const OnDemandAuthorities list(listFile);
    X509* authority = TrustStore::ReadCertificate(certificates.TrustedCaFile());
    ASSERT_NE(authority, nullptr);

    struct Entry
    {
        const char* field;
        int type;
        const char* value;
    };
    const struct
    {
        const char* name;
        bool equal;
        std::vector<Entry> entries;
    } cases[] = {
        {"as written", true, {{"O", MBSTRING_ASC, "Korvane Test"}, {"CN", MBSTRING_ASC, "Korvane Test Trusted CA"}}},
        {"other case and spaces",
         true,
         {{"O", MBSTRING_ASC, "  KORVANE   test "}, {"CN", MBSTRING_UTF8, "korvane test TRUSTED ca"}}},
        {"other order", false, {{"CN", MBSTRING_ASC, "Korvane Test Trusted CA"}, {"O", MBSTRING_ASC, "Korvane Test"}}},
        {"one more part",
         false,
         {{"O", MBSTRING_ASC, "Korvane Test"}, {"OU", MBSTRING_ASC, "x"}, {"CN", MBSTRING_ASC, "Korvane Test Trusted CA"}}},
        {"other value", false, {{"O", MBSTRING_ASC, "Korvane Test"}, {"CN", MBSTRING_ASC, "Korvane Test Unknown CA"}}},
    };
    for (const auto& c : cases)
    {
        X509_NAME* name = X509_NAME_new();
        for (const Entry& entry : c.entries)
            ASSERT_EQ(X509_NAME_add_entry_by_txt(name, entry.field, entry.type,
                                                 reinterpret_cast<const unsigned char*>(entry.value), -1, -1, 0),
                      1);
        const bool equal = X509_NAME_cmp(name, X509_get_subject_name(authority)) == 0;
        ASSERT_EQ(equal, c.equal) << c.name; // the library's own comparison
        SSL_CTX* context = NewContext();
        EXPECT_EQ(list.AddNamed(SSL_CTX_get_cert_store(context), name), equal ? 1 : 0) << c.name;
        EXPECT_EQ(TrustStore::Held(context).size(), equal ? 1u : 0u) << c.name;
        X509_NAME_free(name);
    }
    X509_free(authority);
}

// Files that the library would not load as a whole are refused as well.
TEST_F(OnDemandAuthoritiesTest, RefusesAFileThatCannotBeLoadedAsAWhole)
{
    const std::string ca = ReadFile(certificates.TrustedCaFile());
    const std::string begin = "-----BEGIN CERTIFICATE-----\n";
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no certificate", "just some text\n"},
        {"not base64", ca + begin + "*** not base64 ***\n-----END CERTIFICATE-----\n"},
        {"no end line", ca + begin + "MIIB\n"},
        {"not a certificate", ca + begin + "AAAA\n-----END CERTIFICATE-----\n"},
    };
    for (const auto& c : cases)
    {
        const std::string path = dir.WriteFile(std::string("case-") + c.name + ".pem", c.text).string();
        EXPECT_THROW(OnDemandAuthorities{path}, Poco::Net::SSLContextException) << c.name;
        SSL_CTX* whole = NewContext();
        EXPECT_NE(SSL_CTX_load_verify_locations(whole, path.c_str(), nullptr), 1) << c.name;
    }
    EXPECT_THROW(OnDemandAuthorities{(dir / "missing.pem").string()}, Poco::Net::SSLContextException);
}
