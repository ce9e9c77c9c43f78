#include "resourcesserver/ChecksumCache.h"

#include "updatemanager/src/verify/FileChecksum.h"

#include <sys/stat.h>

namespace Korvane::Releases
{
namespace
{
bool FileState(const boost::filesystem::path& file, uint64_t& size, int64_t& modifiedNanoseconds)
{
    struct stat status
    {
    };
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    size = static_cast<uint64_t>(status.st_size);
    modifiedNanoseconds = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}
} // namespace

std::optional<ChecksumCache::Digest> ChecksumCache::Lookup(const boost::filesystem::path& file)
{
    Entry now;
    if (!FileState(file, now.size, now.modifiedNanoseconds))
        return std::nullopt;
    {
        std::lock_guard<std::mutex> lock(guard);
        const auto found = entries.find(file.string());
        if (found != entries.end() && found->second.size == now.size &&
            found->second.modifiedNanoseconds == now.modifiedNanoseconds)
            return Digest{now.size, found->second.checksum};
    }
    // Outside the lock: a large file must not hold up other requests.
    now.checksum = UpdateManager::computeChecksum(file);
    Entry after;
    if (now.checksum.empty() || !FileState(file, after.size, after.modifiedNanoseconds))
        return std::nullopt;
    // Changed while being read: answer it, but do not remember it.
    if (after.size != now.size || after.modifiedNanoseconds != now.modifiedNanoseconds)
        return Digest{after.size, UpdateManager::computeChecksum(file)};
    std::lock_guard<std::mutex> lock(guard);
    entries[file.string()] = now;
    return Digest{now.size, now.checksum};
}
} // namespace Korvane::Releases
