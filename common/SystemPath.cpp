#include "common/SystemPath.h"

#include "common/platform/TextConversion.h"

namespace Korvane
{
boost::filesystem::path SystemPath(const std::wstring& path)
{
    return boost::filesystem::path(Platform::ToSystemCodePage(path));
}

boost::filesystem::path SystemPathFromUtf8(const std::string& utf8Path)
{
    return SystemPath(Platform::FromUtf8(utf8Path));
}
}
