#pragma once

#include <string>

namespace Korvane
{
enum class KnownFolder
{
    Downloads,
    ProgramData,
    ProgramFilesX86,
    ProgramFilesX64,
    Profile,
    // The user's own application data on this machine (not roaming).
    LocalAppData,
};

// Path of a known folder as 8-bit text in the system code page (UTF-8 on POSIX).
// Returns false and leaves path unchanged when the system has no such folder or
// the path cannot be represented.
bool GetKnownFolderPath(KnownFolder folder, std::string& path);
}
