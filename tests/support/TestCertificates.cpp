/*
 * Creates small certificate chains with OpenSSL: self-signed authorities, and server certificates
 * signed by one of them. Each certificate goes through the same steps, which must stay in order:
 * build the fields, add the extensions, sign, write the PEM file. Constructing the object makes
 * both authorities and writes their files, and Issue then signs with the key of the chosen one.
 * Any failing OpenSSL call ends in an exception through Check.
 */
#include "tests/support/TestCertificates.h"

#include <Poco/Net/IPAddress.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>


#include <stdexcept>

namespace Korvane::Test
{
namespace
{
struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree
{
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("TestCertificates: ") + what + " failed");
}

bool IsIpAddress(const std::string& host)
{
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(host, address);
}

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EVP_EC_gen");
    return key;
}

// Builds an extension from OpenSSL's configuration text syntax. The context carries both
// certificates because some values are computed from them: "hash" needs the subject's public key
// and "keyid" the issuer's key identifier. The subject's key must therefore be set before this is
// called.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Check(extension != nullptr, "X509V3_EXT_conf_nid");
    const int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores a copy, so this one is freed whether or not adding worked, and the
    // result is checked afterwards.
    X509_EXTENSION_free(extension);
    Check(added == 1, "X509_add_ext");
}

// An unsigned certificate for key; a null issuer makes it self-issued.
CertificatePtr MakeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, long validFrom,
                               long validUntil)
{
    CertificatePtr certificate(X509_new());
    Check(certificate != nullptr, "X509_new");
    X509* x = certificate.get();
    // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
    Check(X509_set_version(x, 2) == 1, "X509_set_version");

    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
    // Clearing the top bit lets the positive serial fit in 16 bytes; otherwise its encoding would
    // need a leading zero byte.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    Check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x)) != nullptr, "serial");
    BN_free(number);

    // Both times are offsets in seconds from now, so -3600 means an hour ago.
    Check(X509_gmtime_adj(X509_getm_notBefore(x), validFrom) != nullptr, "notBefore");
    Check(X509_gmtime_adj(X509_getm_notAfter(x), validUntil) != nullptr, "notAfter");

    X509_NAME* name = X509_get_subject_name(x);
    Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Korvane Test"), -1, -1, 0) == 1,
          "subject O");
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          "subject CN");
    // The subject must be complete by now, since a self-issued certificate copies it as its
    // issuer.
    Check(X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1, "issuer");
    Check(X509_set_pubkey(x, key) == 1, "X509_set_pubkey");
    return certificate;
}

void Sign(X509* certificate, EVP_PKEY* signerKey)
{
    // X509_sign returns the signature's size, not 1, on success. The signature covers the
    // extensions, so none may be added after this.
    Check(X509_sign(certificate, signerKey, EVP_sha256()) > 0, "X509_sign");
}

// Writes the certificate if there is one, otherwise the key, without encryption. An existing file
// is overwritten, and the folder must already exist.
void WritePem(const std::string& path, X509* certificate, EVP_PKEY* key)
{
    BIO* out = BIO_new_file(path.c_str(), "w");
    Check(out != nullptr, "BIO_new_file");
    const bool ok = certificate != nullptr
                        ? PEM_write_bio_X509(out, certificate) == 1
                        : PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Freed before the check so that the file is closed even when writing failed.
    BIO_free(out);
    Check(ok, "PEM write");
}
}

// A self-signed root with its key, valid from an hour ago for 30 days from now. The key stays in
// memory for Issue to sign with; only the certificate is written to disk.
struct TestCertificates::Authority
{
    KeyPtr key;
    CertificatePtr certificate;
    std::string file;

    Authority(const std::string& commonName, const std::string& path) : key(NewKey()), file(path)
    {
        certificate = MakeCertificate(key.get(), commonName, nullptr, -3600, 30L * 24 * 3600);
        AddExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        // The "keyid:always" extension in Issue copies this identifier and would fail without it.
        AddExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
        Sign(certificate.get(), key.get());
        WritePem(file, certificate.get(), nullptr);
    }
};

TestCertificates::TestCertificates(const boost::filesystem::path& folder)
    : folder(folder),
      trusted(std::make_unique<Authority>("Korvane Test Trusted CA", (folder / "trusted-ca.crt").string())),
      unknown(std::make_unique<Authority>("Korvane Test Unknown CA", (folder / "unknown-ca.crt").string()))
{
}

// Defined here because unique_ptr needs the complete Authority type to delete it.
TestCertificates::~TestCertificates() = default;

std::string TestCertificates::TrustedCaFile() const
{
    return trusted->file;
}

std::string TestCertificates::UnknownCaFile() const
{
    return unknown->file;
}

// Each call makes a new key. Reusing a name replaces the files of the earlier certificate.
TestCertificates::Files TestCertificates::Issue(const std::string& name, const std::vector<std::string>& hosts,
                                                Issuer issuer, long validFromSeconds, long validUntilSeconds) const
{
    if (hosts.empty())
        throw std::invalid_argument("TestCertificates::Issue needs at least one host");
    const Authority& authority = issuer == Issuer::Trusted ? *trusted : *unknown;
    KeyPtr key = NewKey();
    CertificatePtr certificate = MakeCertificate(key.get(), hosts.front(), authority.certificate.get(),
                                                 validFromSeconds, validUntilSeconds);
    X509* x = certificate.get();
    std::string alternativeNames;
    for (const std::string& host : hosts)
        alternativeNames += (alternativeNames.empty() ? "" : ",") + std::string(IsIpAddress(host) ? "IP:" : "DNS:") + host;
    AddExtension(x, authority.certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(x, authority.certificate.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(x, authority.certificate.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(x, authority.certificate.get(), NID_subject_alt_name, alternativeNames);
    AddExtension(x, authority.certificate.get(), NID_authority_key_identifier, "keyid:always");
    Sign(x, authority.key.get());

    Files files{(folder / (name + ".crt")).string(), (folder / (name + ".key")).string()};
    WritePem(files.certificate, x, nullptr);
    WritePem(files.privateKey, nullptr, key.get());
    return files;
}
}
