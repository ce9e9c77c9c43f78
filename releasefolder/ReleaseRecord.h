#pragma once

#include "releasefolder/HaltRule.h"
#include "releasefolder/ReleasePatches.h"
#include "releasefolder/RolloutPlan.h"
#include "updatemanager/src/verify/ReleaseStatement.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Korvane::Releases
{
// One published release of one product on one channel, as stored in the
// releases folder. The member names are those of the resources answer where
// the answer carries the same value.
struct ReleaseRecord
{
    std::string sku;
    std::string productId;
    std::string name;
    std::string type = "soft";
    std::string channel;
    std::string version;
    // Installer path relative to the releases folder, '/'-separated.
    std::string installer;
    uint64_t size = 0;
    std::string checksum;
    std::string sha256;
    // "program" or "zip": how the updater will use the installer.
    std::string kind;
    // Base64 Ed25519 signature of the release statement; empty when unsigned.
    std::string signature;
    // Signed extension lines, each stored and served as the member of its
    // name, and the signature of the extended statement ("signature_v2").
    UpdateManager::ReleaseStatement::Extensions extensions;
    std::string extendedSignature;
    std::string platformMinVersion;
    std::string platformMaxVersion;
    std::string platformDisplayVersion;
    std::string releaseNotesHtml;
    // "product_page", "faq_page", "buy", "product_resources" -> address.
    std::map<std::string, std::string> links;
    std::string published; // UTC time of publishing, ISO 8601
    // Who gets it; a release kept as previous always goes to everyone.
    RolloutPlan rollout;
    ReleasePatches patches;
    // When its reported installs stop it by itself; never without one.
    std::optional<HaltRule> haltRule;

    // The release this one replaced, kept for a rollback (one level deep).
    std::shared_ptr<ReleaseRecord> previous;

    std::string ToJson() const;
    // Throws std::runtime_error when the text is not a record.
    static ReleaseRecord FromJson(const std::string& text);
};
} // namespace Korvane::Releases
