#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Korvane::Releases
{
// Makes a zstd patch that rebuilds target from reference: the reference is
// the compressor's prefix, long-distance matching finds what moved, and the
// window covers reference and target together.
class PatchMaker
{
public:
    // The patch, or nothing when it would not be smaller than limit bytes.
    // Throws std::runtime_error when a file cannot be read or zstd fails.
    static std::optional<std::string> Make(const boost::filesystem::path& reference,
                                           const boost::filesystem::path& target, uint64_t limit);
    // The window (log 2) that covers both sizes.
    static int WindowLog(uint64_t referenceSize, uint64_t targetSize);
};
} // namespace Korvane::Releases
