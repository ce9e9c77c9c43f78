#pragma once

#include <string>

namespace Korvane::Platform
{
// Whether the system gives the file name (one path segment, narrow text) a
// meaning of its own or refuses it. Windows: a character of <>:"|?* or below
// 0x20 (a colon names a drive or a stream: "C:x.exe" is no file in the
// folder), a device name such as CON, NUL, COM1 or LPT9 with or without an
// extension, and a name ending in a dot or a space, which the system drops.
// POSIX: none.
bool IsReservedFileName(const std::string& name);
}
