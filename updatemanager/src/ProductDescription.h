#pragma once

#include "common/platform/OsInfo.h"
#include "updatemanager/src/delta/OfferedPatch.h"
#include "updatemanager/src/product/LocalProductInfo.h"
#include "updatemanager/src/verify/ReleaseStatement.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Korvane::UpdateManager
{
// A product as known locally, followed by what the resources server says
// about its latest release.
class ProductDescription : public LocalProductInfo
{
public:
    // What IsOsSupported asks the running system; tests substitute their own.
    struct OsQuery
    {
        std::function<bool()> is64Bit = &Platform::IsOs64Bit;
        std::function<bool(const Platform::OsVersion&)> isVersionAtLeast = &Platform::IsOsVersionAtLeast;
    };
    // Gives the resources folder (empty when none is defined).
    using FolderLookup = std::function<std::string()>;

    using LocalProductInfo::LocalProductInfo;
    ProductDescription() = default;
    explicit ProductDescription(const LocalProductInfo& local) : LocalProductInfo(local) {}

    // Takes over one entry of the resources server's answer. False when the
    // entry belongs to another product or lacks a required member; the
    // description is then unchanged.
    bool AddResourceServerInfo(const boost::property_tree::ptree& entry);
    // The same, with the resources folder for the release-notes page given.
    bool AddResourceServerInfo(const boost::property_tree::ptree& entry, const FolderLookup& resourcesFolder);

    // Whether the running system may install the latest release.
    bool IsOsSupported() const;
    bool IsOsSupported(const OsQuery& os) const;

    std::string latestVersion;
    std::string permalink;
    std::string productPageUrl;
    std::string releaseNotesUrl;
    std::string platformMinVersion;
    std::string platformMaxVersion;
    std::string platformDisplayVersion;
    bool only64Bit = false;
    std::string productResourcesUrl;
    std::string faqUrl;
    uint64_t installerSize = 0;
    std::string checksum;
    std::string buyUrl;
    // The signed release (all empty when the answer has none): the installer's
    // SHA-256, "program" or "zip", and the base64 Ed25519 signature.
    std::string sha256;
    std::string releaseKind;
    std::string signature;
    // The signed extension lines (from the members of their names) and the
    // base64 signature of the extended statement ("signature_v2").
    ReleaseStatement::Extensions releaseExtensions;
    std::string extendedSignature;
    // Patches that rebuild the installer from earlier ones; empty when none.
    std::vector<OfferedPatch> patches;

private:
    // Writes the page into the resources folder's "temp" folder; returns its
    // "file://" address, or empty when nothing was written.
    std::string WriteReleaseNotes(const std::string& notes, const FolderLookup& resourcesFolder) const;
};
}
