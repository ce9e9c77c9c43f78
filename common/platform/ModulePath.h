#pragma once

#include <string>

namespace Korvane
{
// Full path of the module (executable or library) that contains this code,
// with an upper-case drive letter; empty when it cannot be found.
std::string GetDyLibFullPath();

// The path with its drive letter made upper case when it is longer than two
// characters and starts with a letter, ":" and "\" or "/"; otherwise unchanged.
std::string UpperCaseDriveLetter(std::string path);
}
