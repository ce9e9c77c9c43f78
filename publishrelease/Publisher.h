#pragma once

#include "publishrelease/PublishRequest.h"
#include "releasefolder/ReleaseSigningKey.h"
#include "releasefolder/ReleaseFolder.h"

#include <string>
#include <vector>

namespace Korvane::Releases
{
// Publishes releases into a releases folder and rolls them back. Every change
// of what is served is one atomic rename of the product's record, so a
// publish that dies midway leaves the previous release served.
class Publisher
{
public:
    explicit Publisher(const ReleaseFolder& folder);

    // Copies the installer in, measures it and makes it the current release,
    // keeping the release it replaces for a rollback. Returns the new record.
    // Throws std::runtime_error when the release is refused or a write fails.
    // With signingKey the record carries the signature of its release
    // statement, and in a partial rollout the release served around it is
    // signed as the step down from it (a halt then needs no key).
    // installerKind, when given, receives the kind recognised and how the
    // updater will start the installer.
    ReleaseRecord Publish(const PublishRequest& request, const ReleaseSigningKey* signingKey = nullptr,
                          std::string* installerKind = nullptr) const;

    // Makes the kept previous release current again. Returns it. With
    // signingKey a signed release restored is signed as the step down from
    // the one rolled back; without, a warning says who refuses it.
    ReleaseRecord Rollback(const std::string& channel, const std::string& sku,
                           const ReleaseSigningKey* signingKey = nullptr) const;

private:
    std::string ReleaseVersion(const PublishRequest& request) const;
    // An unsigned publish into a folder whose current releases are signed is
    // surely a mistake: refused unless the request allows it.
    void RequireSigningAsTheFolder(const PublishRequest& request, const ReleaseSigningKey* signingKey) const;
    // The release a rollback takes back, kept beside the restored one.
    static void KeepRolledBack(ReleaseRecord& restored, const ReleaseRecord& current,
                               std::vector<std::string>& keepInstallers);

    const ReleaseFolder& folder;
};
} // namespace Korvane::Releases
