#pragma once

#include <cstdint>
#include <string>

namespace Korvane
{
// Reads the fixed version block of a file's version resource as "a.b.c.d",
// each part a whole 16-bit word. Returns false and leaves
// version unchanged when the file is missing or has no readable version resource.
// path is 8-bit text in the system code page.
bool GetFileVersion(const std::string& path, std::string& version);

// "a.b.c.d" from the two halves of a fixed file version: the high and low
// words of the most significant half, then those of the least significant half.
std::string FormatFileVersion(uint32_t fileVersionMS, uint32_t fileVersionLS);
}
