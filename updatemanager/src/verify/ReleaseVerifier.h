#pragma once

#include "updatemanager/src/verify/ReleaseStatement.h"

#include <memory>
#include <string>
#include <vector>

struct evp_pkey_st;

namespace Korvane::UpdateManager
{
// Checks Ed25519 signatures over release statements against a list of
// trusted public keys. Any one key suffices, so a maker can rotate keys:
// builds trust the old and the new key until the old builds are gone.
// Without keys nothing is checked (HasKeys is false). Copies share the keys;
// Verify may run on several threads at once.
class ReleaseVerifier
{
public:
    static constexpr std::size_t PublicKeySize = 32;
    static constexpr std::size_t SignatureSize = 64;

    // publicKeys: base64 of 32 raw bytes each. Throws std::invalid_argument
    // naming the first key that is not such a text.
    explicit ReleaseVerifier(const std::vector<std::string>& publicKeys = {});

    bool HasKeys() const { return !keys.empty(); }
    // True when signature (base64 of 64 bytes) is a valid signature of
    // statement by one of the keys; otherwise false and reason says why.
    bool Verify(const std::string& statement, const std::string& signature, std::string& reason) const;
    // A release: signature over its plain statement and, when it has extension
    // lines, extendedSignature over the extended one. An extension that is
    // not signed refuses the release; one stripped with its signature only
    // leaves the release without it.
    bool VerifyRelease(const ReleaseStatement& statement, const std::string& signature,
                       const std::string& extendedSignature, std::string& reason) const;

private:
    std::vector<std::shared_ptr<evp_pkey_st>> keys;
};
}
