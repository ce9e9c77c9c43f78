#pragma once

#include <string>

namespace Korvane::Platform
{
// The operating system's name as servers' logs usually show it: "Windows",
// "Linux" (POSIX: the kernel's name).
std::string SystemName();

// The machine's architecture, not the program's: "x86", "x64" or "arm64"
// on Windows (a 32-bit program on 64-bit Windows says "x64"); POSIX: the
// kernel's machine name, such as "x86_64" or "aarch64". Empty when unknown.
std::string SystemArchitecture();
}
