#pragma once

#include <string>

namespace Korvane
{
// Reads the fixed version block of a file's version resource as "a.b.c.d"
// (the first two parts keep only their low 8 bits). Returns false and leaves
// version unchanged when the file is missing or has no version resource.
bool GetFileVersion(const std::string& path, std::string& version);
}
