#pragma once

#include "common/platform/InstallerExitCode.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace Korvane::UpdateManager
{
// Which tool made an installer program, read from its content alone: the
// section table of its PE image names a WiX Burn bundle (".wixburn"); Inno
// Setup's loader carries the signature of its offset table inside the image;
// an NSIS installer's first header follows the image on a 512-byte boundary.
// Anything else, and anything that is not a PE image, is a plain program.
class InstallerMaker
{
public:
    // The whole file's bytes. Every offset read from them is checked.
    static Platform::InstallerKind Recognise(const unsigned char* data, uint64_t size);
    // A plain program when the file cannot be read.
    static Platform::InstallerKind RecogniseFile(const boost::filesystem::path& file);
};
}
