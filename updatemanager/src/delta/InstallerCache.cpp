#include "updatemanager/src/delta/InstallerCache.h"

#include "common/CLog.h"
#include "common/platform/KnownFolder.h"
#include "common/platform/TextConversion.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Korvane::UpdateManager
{
namespace
{
const char* const Channel = "update_manager";

// Product ids come from the command line and the server: only plain
// characters reach the file name.
std::string SafePart(const std::string& text)
{
    std::string safe;
    for (const char c : text)
    {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        safe += plain ? c : '_';
    }
    return safe.substr(0, 100);
}
}

InstallerCache::InstallerCache(fs::path folder) : folder(std::move(folder)) {}

fs::path InstallerCache::DefaultFolder()
{
    std::string local;
    if (!GetKnownFolderPath(KnownFolder::LocalAppData, local))
        return {};
    return fs::path(local) / "Korvane" / "installers";
}

fs::path InstallerCache::PathFor(const ProductKey& key) const
{
    if (folder.empty())
        return {};
    return folder / (SafePart(key.type) + "-" + SafePart(key.id) + ".installer");
}

bool InstallerCache::Keep(const ProductKey& key, const fs::path& installed) const
{
    const fs::path target = PathFor(key);
    if (target.empty())
        return false;
    boost::system::error_code error;
    fs::create_directories(folder, error);
    // Under a hidden name first: the product's file is replaced in one rename.
    const fs::path temporary = folder / ("." + target.filename().string() + ".new");
    if (!error)
    {
        fs::remove(temporary, error);
        error.clear();
        fs::rename(installed, temporary, error);
        if (error)
        {
            // Another volume: copied, and the original removed once the copy is whole.
            error.clear();
            fs::copy_file(installed, temporary, fs::copy_options::overwrite_existing, error);
            if (!error)
                fs::remove(installed, error);
        }
    }
    if (!error)
        fs::rename(temporary, target, error);
    if (error)
    {
        // Installed already: what was not kept is not needed.
        boost::system::error_code ignored;
        fs::remove(temporary, ignored);
        CLog::Instance()->log(Channel, LOG_WARNING, "Could not keep ", installed.string(), " in ", folder.string(),
                              ": ", error.message(), "; the next update downloads the whole installer");
        return false;
    }
    CLog::Instance()->log(Channel, LOG_INFO, "Kept ", installed.string(), " as ", target.string());
    return true;
}

std::string InstallerCache::Find(const ProductKey& key) const
{
    const fs::path path = PathFor(key);
    boost::system::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error))
        return {};
    return Platform::ToUtf8(Platform::FromSystemCodePage(path.string()));
}
}
