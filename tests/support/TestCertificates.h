#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Korvane::Test
{
// Throwaway certificate authorities and server certificates, made with the
// OpenSSL API (EC P-256 keys, SHA-256) as PEM files in a folder the caller owns.
//
// Two authorities exist from construction: a trusted one, whose certificate
// file a test hands to OpenSSL through SSL_CERT_FILE before the process makes
// its TLS client context, and an unknown one that nothing trusts.
//
//   TempDir dir;
//   TestCertificates certificates(dir.path());
//   SetEnvironment("SSL_CERT_FILE", certificates.TrustedCaFile());
//   auto files = certificates.Issue("right", {"localhost", "127.0.0.1"});
//   TestHttpServer server(TestHttpServer::Tls{files.certificate, files.privateKey});
class TestCertificates
{
public:
    enum class Issuer
    {
        Trusted,
        Unknown,
    };

    struct Files
    {
        std::string certificate; // PEM certificate
        std::string privateKey;  // PEM private key, unencrypted
    };

    explicit TestCertificates(const boost::filesystem::path& folder);
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // PEM file of the trusted authority's certificate.
    std::string TrustedCaFile() const;
    // PEM file of the unknown authority's certificate.
    std::string UnknownCaFile() const;

    // A server certificate named name (files name.crt and name.key) whose
    // subject common name is hosts[0] and whose subject alternative names are
    // all hosts (IP addresses as IP entries, the rest as DNS entries). Valid
    // from now + validFromSeconds to now + validUntilSeconds; a negative
    // validUntilSeconds makes an expired certificate.
    Files Issue(const std::string& name, const std::vector<std::string>& hosts, Issuer issuer = Issuer::Trusted,
                long validFromSeconds = -3600, long validUntilSeconds = 30L * 24 * 3600) const;

private:
    struct Authority;
    boost::filesystem::path folder;
    std::unique_ptr<Authority> trusted;
    std::unique_ptr<Authority> unknown;
};
}
