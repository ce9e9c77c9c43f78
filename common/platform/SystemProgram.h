#pragma once

#include <string>

namespace Korvane::Platform
{
// The full path of one of the system's own programs (Windows: in the system
// folder, never looked up through PATH, so a planted msiexec.exe elsewhere is
// not run). Empty where the system has no such folder (POSIX).
std::wstring SystemProgram(const std::wstring& name);
}
