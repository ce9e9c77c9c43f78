#pragma once

#include <string>

namespace Korvane
{
// Full path of the module (executable or library) that contains this code,
// with an upper-case drive letter; empty when it cannot be found.
std::string GetDyLibFullPath();
}
