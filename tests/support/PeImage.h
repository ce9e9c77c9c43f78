#pragma once

#include <cstdint>
#include <string>

namespace Korvane::Test
{
// The bytes of a minimal valid PE32 executable without a version resource.
std::string MakePeImage();

// The bytes of a minimal valid PE32 executable with an RT_VERSION resource whose
// fixed block holds file version a.b.c.d (dwFileVersionMS = a<<16|b, LS = c<<16|d).
std::string MakePeImageWithVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

// As MakePeImageWithVersion, but a 64-bit (PE32+) executable.
std::string MakePe64ImageWithVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
}
