#include "updatemanager/src/verify/ReleaseVerifier.h"

#include "updatemanager/src/parse/StrictBase64.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace Korvane::UpdateManager
{
ReleaseVerifier::ReleaseVerifier(const std::vector<std::string>& publicKeys)
{
    for (const std::string& text : publicKeys)
    {
        const std::optional<std::string> raw = StrictBase64::Decode(text);
        if (!raw || raw->size() != PublicKeySize)
            throw std::invalid_argument("release key '" + text +
                                        "' is not an Ed25519 public key (base64 of 32 bytes)");
        EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                    reinterpret_cast<const unsigned char*>(raw->data()), raw->size());
        if (key == nullptr)
            throw std::invalid_argument("release key '" + text + "' is not an Ed25519 public key");
        keys.emplace_back(key, &EVP_PKEY_free);
    }
}

bool ReleaseVerifier::Verify(const std::string& statement, const std::string& signature, std::string& reason) const
{
    if (signature.empty())
    {
        reason = "the release is not signed";
        return false;
    }
    const std::optional<std::string> raw = StrictBase64::Decode(signature);
    if (!raw || raw->size() != SignatureSize)
    {
        reason = "the signature is not base64 of 64 bytes";
        return false;
    }
    if (statement.empty())
    {
        reason = "the release cannot be stated (SKU, version, kind, size or SHA-256 missing or malformed)";
        return false;
    }
    for (const auto& key : keys)
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Ed25519 hashes the message itself: no digest is named.
        if (context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                             reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) == 1)
            return true;
    }
    // A failed check leaves OpenSSL's error queue to this thread's next TLS call otherwise.
    ERR_clear_error();
    reason = "the signature does not verify with any release key";
    return false;
}

bool ReleaseVerifier::VerifyRelease(const ReleaseStatement& statement, const std::string& signature,
                                    const std::string& extendedSignature, std::string& reason) const
{
    if (!Verify(statement.Bytes(), signature, reason))
        return false;
    if (!statement.extensions.Any())
        return true;
    const std::string extended = statement.ExtendedBytes();
    if (extended.empty())
    {
        reason = "its extension lines cannot be stated (a value with a line end or non-ASCII text)";
        return false;
    }
    if (!Verify(extended, extendedSignature, reason))
    {
        reason = "its extension lines are refused: " + reason;
        return false;
    }
    return true;
}
}
