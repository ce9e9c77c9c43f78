#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Korvane::Releases
{
// Size and MD5 of installer files as they are now. The MD5 is computed once
// per file state: a file whose size or modification time has changed since
// is read again, so a replaced file never gets a stale checksum.
class ChecksumCache
{
public:
    struct Digest
    {
        uint64_t size = 0;
        std::string checksum;
    };

    // Nothing when the file cannot be examined or read.
    std::optional<Digest> Lookup(const boost::filesystem::path& file);

private:
    struct Entry
    {
        uint64_t size = 0;
        int64_t modifiedNanoseconds = 0;
        std::string checksum;
    };

    std::mutex guard;
    std::map<std::string, Entry> entries;
};
} // namespace Korvane::Releases
