#pragma once

#include <cstdint>
#include <istream>

namespace Korvane::Platform
{
// Reads the file version from the VS_FIXEDFILEINFO of the first RT_VERSION
// resource of a PE32 or PE32+ image, so that Windows executables can be read
// on any system. The image is untrusted: every offset is checked against the
// stream's size. Returns false for anything that is not such an image.
bool ReadPeFileVersion(std::istream& image, uint32_t& fileVersionMS, uint32_t& fileVersionLS);
}
