#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace Korvane::UpdateManager
{
// MD5 of the file's bytes as 32 lower-case hex digits; empty when the file is
// missing or cannot be examined.
std::string computeChecksum(const boost::filesystem::path& path);

// The file's size in bytes; 0 when it is missing or cannot be examined.
int64_t fileSize(const boost::filesystem::path& path);
}
