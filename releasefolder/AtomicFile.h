#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvane::Releases
{
// Writes that never leave a half-written file under the final name: the data
// goes to a hidden temporary file in the same folder, is flushed to the disk,
// and only then renamed over the target. A crash leaves at most a stray
// ".name.tmp-XXXX" file, which nothing serves or reads.
// Both throw std::runtime_error with the path and the reason on failure.
class AtomicFile
{
public:
    static void Write(const boost::filesystem::path& target, const std::string& content);
    // Copies source (any readable file, read as a stream) to target.
    static void Copy(const boost::filesystem::path& source, const boost::filesystem::path& target);

private:
    class Temporary;
};
} // namespace Korvane::Releases
