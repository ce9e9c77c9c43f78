#include "updatemanager/src/verify/FileChecksum.h"

#include "updatemanager/src/verify/FileDigest.h"
#include "updatemanager/src/verify/ReadAheadFile.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Korvane::UpdateManager
{
bool feedChecksum(const fs::path& path, int64_t length, FileDigest& digest, const std::function<bool()>& keepGoing)
{
    // Reading overlaps hashing: the next block is read while this one is hashed.
    ReadAheadFile file(path, length);
    if (!file.isOpen())
        return false;
    while (true)
    {
        if (keepGoing && !keepGoing())
            return false;
        const auto [data, size] = file.next();
        if (size == 0)
            break;
        digest.update(data, size);
    }
    return !file.failed();
}

std::string computeChecksum(const fs::path& path)
{
    FileDigest digest;
    if (!feedChecksum(path, -1, digest))
        return {};
    return digest.hexDigest();
}

bool computeDigests(const fs::path& path, std::string& md5, std::string& sha256)
{
    md5.clear();
    sha256.clear();
    FileDigest digest(true);
    if (!feedChecksum(path, -1, digest))
        return false;
    md5 = digest.hexDigest();
    sha256 = digest.sha256HexDigest();
    return true;
}

int64_t fileSize(const fs::path& path)
{
    boost::system::error_code error;
    if (!fs::exists(path, error) || error)
        return 0;
    const boost::uintmax_t size = fs::file_size(path, error);
    if (error)
        return 0;
    return static_cast<int64_t>(size);
}
}
