#pragma once

#include "updatemanager/src/delta/InstallerCache.h"
#include "updatemanager/src/product/ProductKey.h"
#include "updatemanager/src/verify/ReleaseStatement.h"
#include "updatemanager/src/verify/ReleaseVerifier.h"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>

namespace Korvane::UpdateManager
{
// The signed release last installed of each product, remembered beside its
// kept installer so that an older release replayed by whoever controls the
// answer is refused. The file holds the release's plain statement and its
// signature:
//
//   korvane-installed-v1\n
//   signature=BASE64\n
//   korvane-release-v1\n ... (the statement's bytes)
//
// A file that is missing, damaged, of another product or not signed by a
// release key means nothing is remembered, never a refusal of every release.
class InstalledRelease
{
public:
    explicit InstalledRelease(const InstallerCache& cache);

    // Replaces the product's remembered release in one rename. False, with a
    // log line, when it could not be written (nothing is remembered then).
    bool Remember(const ProductKey& key, const ReleaseStatement& statement, const std::string& signature) const;
    // The version of the product's remembered release, when its file reads
    // and its signature verifies with one of verifier's keys.
    std::optional<std::string> Version(const ProductKey& key, const ReleaseVerifier& verifier) const;

    // Whether offered may follow installed: a newer or the same version, or
    // an older one whose signed step down is from installed or a newer one.
    static bool AllowsStep(const std::string& installed, const std::string& offered, const std::string& stepDownFrom);

    boost::filesystem::path PathFor(const ProductKey& key) const;

private:
    const InstallerCache& cache;
};
}
