#pragma once

#include "releasefolder/ReleaseRecord.h"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// The channel a request without (or with an unknown) affinity gets, and the
// channel publish-release uses unless told otherwise.
constexpr const char* kDefaultChannel = "stable";

// The releases folder (see docs/releases-folder.md):
//   channels/CHANNEL/SKU/release.json                 the current release record
//   installers/CHANNEL/SKU/VERSION-XXXXXXXX/FILE      installers, never rewritten
// Every name in a path is a safe name (SafeName.h); files whose name starts
// with '.' are temporary or locks and are never served.
class ReleaseFolder
{
public:
    explicit ReleaseFolder(const boost::filesystem::path& root);

    const boost::filesystem::path& Root() const { return root; }
    boost::filesystem::path ProductFolder(const std::string& channel, const std::string& sku) const;
    boost::filesystem::path RecordPath(const std::string& channel, const std::string& sku) const;

    // The current record, or nothing when the product has none on that channel.
    // Throws std::runtime_error for a record that cannot be read.
    std::optional<ReleaseRecord> Load(const std::string& channel, const std::string& sku) const;
    // Replaces the current record atomically, then marks the folder changed.
    void Store(const ReleaseRecord& record) const;
    // A text that changes with every record stored, so that a running server
    // sees a publish without reading every record; empty before the first.
    std::string ChangeMark() const;
    // As Load, but a record that cannot be read counts as none after one line
    // on errors ("PROGRAM: skipped PATH: REASON"): it hides no other product.
    std::optional<ReleaseRecord> LoadOrReport(const std::string& channel, const std::string& sku,
                                              std::ostream& errors, const std::string& program) const;
    // Moves the current record aside to "release.json.unreadable-TIME" (UTC)
    // beside it; returns its new path.
    boost::filesystem::path SetAside(const std::string& channel, const std::string& sku) const;
    // Removes the temporary files of record writes that a killed publish left
    // behind. Only for the holder of the product's lock.
    void RemoveStrayRecordWrites(const std::string& channel, const std::string& sku) const;

    std::vector<std::string> Channels() const;
    // The SKUs that have a current record on the channel.
    std::vector<std::string> Products(const std::string& channel) const;

    // A fresh installer location (relative, '/'-separated) for a new release.
    std::string NewInstallerLocation(const std::string& channel, const std::string& sku, const std::string& version,
                                     const std::string& fileName) const;
    // The file of a record's installer location.
    boost::filesystem::path InstallerFile(const std::string& location) const;

    // The file that the installer address segments (channel, sku, release,
    // file name) name, or nothing when any segment is not a safe name or the
    // file, once links are followed, is not a regular file inside the
    // installers folder.
    std::optional<boost::filesystem::path> ResolveInstaller(const std::vector<std::string>& segments) const;

    // Removes the product's installer folders that neither keep names.
    void PruneInstallers(const std::string& channel, const std::string& sku,
                         const std::vector<std::string>& keepLocations) const;

private:
    std::vector<std::string> SafeSubfolders(const boost::filesystem::path& folder) const;

    boost::filesystem::path root;
};
} // namespace Korvane::Releases
