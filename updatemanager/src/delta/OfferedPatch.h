#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::UpdateManager
{
// One item of an answer entry's "patches": a patch that rebuilds the
// release's installer from an earlier installer.
struct OfferedPatch
{
    std::string sourceSha256; // of the installer it starts from, lower-case hex
    std::string url;
    uint64_t size = 0;
    std::string checksum; // MD5, lower-case hex

    // The usable items of entry's "patches"; items that lack a member or
    // whose values do not read are left out.
    static std::vector<OfferedPatch> ListFrom(const boost::property_tree::ptree& entry);
    // Where a patch for the installer downloaded to destination is kept
    // while it downloads: beside it, in the same folder.
    static std::string DownloadPath(const std::string& destination);
};
}
