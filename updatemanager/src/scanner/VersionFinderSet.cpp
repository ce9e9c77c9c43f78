#include "updatemanager/src/scanner/VersionFinderSet.h"

#include "common/CLog.h"

namespace Korvane::UpdateManager
{
const std::string VersionFinderSet::Unknown = "unknown";
const std::string VersionFinderSet::NotInstalled = "not_installed";

void VersionFinderSet::Append(std::unique_ptr<VersionFinder> finder)
{
    if (finder)
        finders.push_back(std::move(finder));
}

bool VersionFinderSet::FindVersion(std::string& version, bool& fileExists) const
{
    fileExists = false;
    version = Unknown;
    for (const auto& finder : finders)
    {
        bool exists = false;
        const bool found = finder->FindVersion(version, exists);
        fileExists = fileExists || exists;
        if (found)
            return true;
    }
    // Otherwise version keeps what the finders left: "unknown", or the empty
    // text of a JSON file whose "version" is empty.
    if (!fileExists)
        version = NotInstalled;
    CLog::Instance()->log("update_manager", LOG_DEBUG, "VersionFinderSet: Didn't find any version number.");
    return false;
}
}
