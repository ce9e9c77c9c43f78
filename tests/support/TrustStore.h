#pragma once

#include <set>
#include <string>

struct ssl_ctx_st;
struct x509_st;

namespace Korvane::Test
{
// Looks at what a TLS client context trusts, for tests of its set-up.
class TrustStore
{
public:
    // The first certificate of a PEM file (the caller frees it), or null.
    static x509_st* ReadCertificate(const std::string& file);
    // The name under which a hashed CA folder holds the first certificate of
    // a PEM file ("1a2b3c4d.0"), or empty.
    static std::string HashedName(const std::string& file);
    // Every certificate of a PEM text (the caller frees them).
    static std::set<std::string> Certificates(const std::string& pemText);

    // The certificates the context's store holds in memory, as DER.
    static std::set<std::string> Held(ssl_ctx_st* context);
    // The result of verifying the certificate against the context's store:
    // X509_V_OK or the verification error.
    static int Verify(ssl_ctx_st* context, x509_st* certificate);
    static int Verify(ssl_ctx_st* context, const std::string& certificateFile);
};
}
