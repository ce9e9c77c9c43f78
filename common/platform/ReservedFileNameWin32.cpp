#include "common/platform/ReservedFileName.h"

#include <algorithm>
#include <cctype>

namespace Korvane::Platform
{
namespace
{
bool IsDeviceName(std::string stem)
{
    // "nul .txt" is NUL as well: spaces before the extension are dropped.
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(std::begin(devices), std::end(devices), stem) != std::end(devices))
        return true;
    // COM1 to COM9 and LPT1 to LPT9, and their superscript forms in the
    // usual code pages (0xB9, 0xB2, 0xB3).
    if (stem.size() != 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0))
        return false;
    const auto digit = static_cast<unsigned char>(stem[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}
}

bool IsReservedFileName(const std::string& name)
{
    if (name.empty())
        return false;
    for (const char ch : name)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || std::string("<>:\"|?*").find(ch) != std::string::npos)
            return true;
    }
    if (name.back() == '.' || name.back() == ' ')
        return true;
    return IsDeviceName(name.substr(0, name.find('.')));
}
}
