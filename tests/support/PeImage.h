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

// image with bytes written at offset at, grown with zeros where needed.
std::string WithBytesAt(std::string image, size_t at, const std::string& bytes);
// Where the name of the image's first section sits in its section table.
size_t FirstSectionNameOffset(const std::string& image);

// MakePeImage's 0x400 bytes, each with one installer maker's mark: NSIS's
// first header after the image, Inno Setup's offset table signature inside
// it, WiX Burn's ".wixburn" section.
extern const std::string NsisFirstHeader;
extern const std::string InnoOffsetTableId;
std::string MakeNsisMarkedImage();
std::string MakeInnoMarkedImage();
std::string MakeBurnMarkedImage();
}
