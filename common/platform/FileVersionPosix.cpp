#include "common/platform/FileVersion.h"
#include "common/platform/PeVersionReader.h"

#include <fstream>

namespace Korvane
{
bool GetFileVersion(const std::string& path, std::string& version)
{
    std::ifstream file(path, std::ios::binary);
    uint32_t ms = 0;
    uint32_t ls = 0;
    if (!file || !Platform::ReadPeFileVersion(file, ms, ls))
        return false;
    version = FormatFileVersion(ms, ls);
    return true;
}
}
