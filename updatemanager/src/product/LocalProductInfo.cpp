#include "updatemanager/src/product/LocalProductInfo.h"

#include "common/SystemPath.h"
#include "updatemanager/src/product/Version.h"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

namespace Korvane::UpdateManager
{
namespace
{
// Anything the file system reports, except "not found" or an error, counts.
bool PathExists(const std::string& utf8Path)
{
    const boost::filesystem::path path = SystemPathFromUtf8(utf8Path);
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    return !error && boost::filesystem::exists(status);
}
}

LocalProductInfo::LocalProductInfo(ProductKey key, std::string name, std::string version, std::string installFolder)
    : key(std::move(key)), name(std::move(name)), version(std::move(version)), installFolder(std::move(installFolder))
{
}

void LocalProductInfo::CheckUninstaller()
{
    uninstallerIndex = 0;
    hasUninstaller = false;
    if (uninstallerPaths.empty())
        return;
    if (!uninstallerMinVersion.empty() && IsOlderVersion(version, uninstallerMinVersion))
        return;
    for (std::size_t i = 0; i < uninstallerPaths.size(); ++i)
    {
        if (PathExists(uninstallerPaths[i]))
        {
            hasUninstaller = true;
            uninstallerIndex = static_cast<int32_t>(i);
            return;
        }
    }
}
}
