#include "updatemanager/src/delta/OfferedPatch.h"

#include <boost/property_tree/ptree.hpp>

#include <charconv>

namespace Korvane::UpdateManager
{
namespace
{
bool IsHex(const std::string& text, std::size_t length)
{
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}
}

std::vector<OfferedPatch> OfferedPatch::ListFrom(const boost::property_tree::ptree& entry)
{
    std::vector<OfferedPatch> patches;
    const auto list = entry.get_child_optional("patches");
    if (!list)
        return patches;
    for (const auto& item : *list)
    {
        OfferedPatch patch;
        patch.sourceSha256 = item.second.get<std::string>("source_sha256", "");
        patch.url = item.second.get<std::string>("permalink", "");
        patch.checksum = item.second.get<std::string>("checksum", "");
        const std::string size = item.second.get<std::string>("size", "");
        const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), patch.size);
        if (error != std::errc() || end != size.data() + size.size() || patch.size == 0 || patch.url.empty() ||
            !IsHex(patch.sourceSha256, 64) || !IsHex(patch.checksum, 32))
            continue;
        patches.push_back(patch);
    }
    return patches;
}

std::string OfferedPatch::DownloadPath(const std::string& destination)
{
    return destination + ".patch";
}
}
