#pragma once

#include "publishrelease/PatchSettings.h"
#include "releasefolder/CommandLineOptions.h"
#include "releasefolder/HaltRule.h"
#include "releasefolder/RolloutPlan.h"

#include <map>
#include <optional>
#include <string>

namespace Korvane::Releases
{
// What one publish asks for, checked before anything is written.
struct PublishRequest
{
    std::string sku;
    std::string productId;
    std::string name;
    std::string type = "soft";
    std::string channel;
    std::string installer; // the file to publish
    std::string version;   // empty: read from the installer's version resource
    std::string platformMinVersion;
    std::string platformMaxVersion;
    std::string platformDisplayVersion;
    std::string releaseNotesHtml; // the notes file's content
    std::map<std::string, std::string> links;
    bool replace = false;
    std::string silentArgs; // the installer's words for a silent start; empty: from its kind
    std::string signingKey; // PEM file of the Ed25519 key that signs the release; empty: unsigned
    bool allowUnsigned = false; // --unsigned: even into a folder of signed releases
    RolloutPlan rollout;    // who gets it; everyone by default
    PatchSettings patches;
    // When failing installs halt it (--halt-above, --halt-after); none: never.
    std::optional<HaltRule> haltRule = HaltRule();

    // Throws std::invalid_argument with a message for the user.
    static PublishRequest FromOptions(const CommandLineOptions& options);
};
} // namespace Korvane::Releases
