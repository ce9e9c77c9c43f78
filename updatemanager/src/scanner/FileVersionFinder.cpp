#include "updatemanager/src/scanner/FileVersionFinder.h"

#include "common/CLog.h"
#include "common/platform/FileVersion.h"
#include "common/platform/TextConversion.h"

#include <boost/filesystem/operations.hpp>

namespace Korvane::UpdateManager
{
FileVersionFinder::FileVersionFinder(std::wstring path) : path(std::move(path))
{
}

std::string FileVersionFinder::NarrowPath() const
{
    return Platform::ToSystemCodePage(path);
}

bool FileVersionFinder::Exists(const std::string& narrowPath)
{
    boost::system::error_code error;
    return boost::filesystem::exists(narrowPath, error) && !error;
}

bool FileVersionFinder::FindVersion(std::string& version, bool& fileExists) const
{
    const std::string narrowPath = NarrowPath();
    fileExists = Exists(narrowPath);
    if (!fileExists)
        return false;

    const bool found = GetFileVersion(narrowPath, version);
    if (found)
        CLog::Instance()->log("update_manager", LOG_DEBUG, "FileVersion: Found version ", version, " for item ",
                              narrowPath);
    return found;
}
}
