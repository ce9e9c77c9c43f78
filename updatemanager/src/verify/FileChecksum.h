#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace Korvane::UpdateManager
{
class FileDigest;

// MD5 of the file's bytes as 32 lower-case hex digits; empty when the file is
// missing or cannot be examined.
std::string computeChecksum(const boost::filesystem::path& path);

// MD5 and SHA-256 of the file's bytes in one read; false (both empty) when
// the file is missing or cannot be read.
bool computeDigests(const boost::filesystem::path& path, std::string& md5, std::string& sha256);

// Feeds the file's first length bytes (all of them when length is negative)
// to digest, asking keepGoing between blocks. False when the file cannot be
// read, holds fewer bytes, or keepGoing said no.
bool feedChecksum(const boost::filesystem::path& path, int64_t length, FileDigest& digest,
                  const std::function<bool()>& keepGoing = {});

// The file's size in bytes; 0 when it is missing or cannot be examined.
int64_t fileSize(const boost::filesystem::path& path);
}
