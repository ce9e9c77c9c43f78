#include "common/platform/FileVersion.h"

namespace Korvane
{
std::string FormatFileVersion(uint32_t fileVersionMS, uint32_t fileVersionLS)
{
    return std::to_string(fileVersionMS >> 16) + "." + std::to_string(fileVersionMS & 0xFFFF) + "." +
           std::to_string(fileVersionLS >> 16) + "." + std::to_string(fileVersionLS & 0xFFFF);
}
}
