#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace Korvane::UpdateManager
{
// Rebuilds an installer from the installer a user already has and a zstd
// patch made with that one as reference prefix. The patch is outside input:
// the output is exactly the announced size or nothing (a patch that would
// make more, or less, fails), and it is written only to the given file.
// Reference and output are mapped files and the patch is read in pieces, so
// private memory stays small whatever the sizes.
class PatchApplier
{
public:
    // Called with the fraction of the output made; false stops the application.
    using Progress = std::function<bool(double)>;

    // Empty on success, else why it failed (the output file is removed then).
    static std::string Apply(const boost::filesystem::path& reference, const boost::filesystem::path& patch,
                             const boost::filesystem::path& output, uint64_t outputSize,
                             const Progress& progress = {});

    // Whether mapping both files fits this process's address space (a 32-bit
    // process cannot map much more than 1 GiB in one piece).
    static bool FitsAddressSpace(uint64_t referenceSize, uint64_t outputSize);
};
}
