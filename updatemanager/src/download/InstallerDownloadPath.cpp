#include "updatemanager/src/download/InstallerDownloadPath.h"

#include "common/CLog.h"
#include "common/platform/ReservedFileName.h"
#include "common/platform/TextConversion.h"

#include <boost/filesystem/path.hpp>

namespace Korvane::UpdateManager
{
namespace
{
const char* const channel = "update_manager";

// A name that would leave the downloads folder or name the folder itself: empty,
// made only of dots (and spaces, which Windows drops at the end of a name, so
// "..." or ".. " act as "." or ".."), or holding a separator of any system or a
// NUL (which ends the name the file system sees, "..\0x" acting as "..").
bool IsUnsafeFileName(const std::string& name)
{
    if (name.find_first_not_of(". ") == std::string::npos)
        return true;
    return name.find_first_of(std::string("/\\\0", 3)) != std::string::npos;
}
}

std::wstring InstallerDownloadPath::For(const std::string& downloadsFolder, const std::string& url)
{
    const size_t slash = url.rfind('/');
    const std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    // Narrowed to the code page, look-alike characters may map onto
    // separators or dots: both forms are checked.
    const std::string narrowName = Platform::ToSystemCodePage(Platform::FromUtf8(name));
    if (IsUnsafeFileName(name) || IsUnsafeFileName(narrowName))
        return {};
    if (Platform::IsReservedFileName(narrowName))
    {
        // "C:x.exe" would land beside the folder, "NUL" in no file at all.
        CLog::Instance()->log(channel, LOG_ERROR, "The installer name '", name, "' is reserved on this system");
        return {};
    }
    const boost::filesystem::path path = boost::filesystem::path(downloadsFolder) / narrowName;
    return Platform::FromSystemCodePage(path.string());
}
}
