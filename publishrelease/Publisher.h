#pragma once

#include "publishrelease/PublishRequest.h"
#include "releasefolder/ReleaseSigningKey.h"
#include "releasefolder/ReleaseFolder.h"

#include <string>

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
    // With signingKey the record carries the signature of its release statement.
    // installerKind, when given, receives the kind recognised and how the
    // updater will start the installer.
    ReleaseRecord Publish(const PublishRequest& request, const ReleaseSigningKey* signingKey = nullptr,
                          std::string* installerKind = nullptr) const;

    // Makes the kept previous release current again. Returns it.
    ReleaseRecord Rollback(const std::string& channel, const std::string& sku) const;

private:
    std::string ReleaseVersion(const PublishRequest& request) const;

    const ReleaseFolder& folder;
};
} // namespace Korvane::Releases
