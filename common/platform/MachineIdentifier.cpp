/*
 * Trims a machine identifier in place, then accepts or rejects its text.
 */
#include "common/platform/MachineIdentifier.h"

namespace Korvane::Platform
{
bool UsableMachineIdentifier(std::string& text)
{
    const char* const space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return false;
    // Some non-space character exists, so the last one is never before first and the length is at
    // least 1.
    text = text.substr(first, text.find_last_not_of(space) - first + 1);
    if (text.size() > 256 || text == "uninitialized")
        return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}
}
