#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

struct bio_st;
struct evp_pkey_st;

namespace Korvane::Releases
{
// The maker's Ed25519 private key, which signs release statements. Kept in a
// PEM file (PKCS#8, as "openssl genpkey -algorithm ed25519" writes it) that
// only its owner may read.
class ReleaseSigningKey
{
public:
    // Reads a PEM private key. Throws std::runtime_error when the file cannot
    // be read or holds no Ed25519 private key.
    static ReleaseSigningKey Load(const boost::filesystem::path& file);
    // The same from PEM text; source names it in errors.
    static ReleaseSigningKey FromPem(const std::string& pem, const std::string& source);
    // A new random key. Throws std::runtime_error on failure.
    static ReleaseSigningKey Generate();

    // The private key as PEM (PKCS#8, unencrypted): for a file only its owner reads.
    std::string PrivatePem() const;
    // The public key as the build takes it: base64 of its 32 raw bytes.
    std::string PublicKey() const;
    // The base64 Ed25519 signature of message.
    std::string Sign(const std::string& message) const;

private:
    explicit ReleaseSigningKey(evp_pkey_st* key);
    static ReleaseSigningKey Read(bio_st* in, const std::string& source);

    std::shared_ptr<evp_pkey_st> key;
};
} // namespace Korvane::Releases
