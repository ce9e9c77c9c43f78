#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <mutex>

namespace Korvane::Releases
{
// Tells whether the entries of some folders have changed, for the price of
// one read that finds nothing: the kernel queues a change (inotify) before
// the call that made it returns, so a question asked after a publish has
// ended always sees it. Safe to use from several threads.
class FolderWatch
{
public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches the entries of folder (created, removed, renamed or written
    // files and subfolders) and the folder itself being removed or moved.
    // False when it cannot be watched (absent, or no watch left).
    bool Add(const boost::filesystem::path& folder);

    // A count that grows whenever a watched folder has changed since the
    // last call.
    uint64_t Generation();

private:
    std::mutex guard;
    int descriptor = -1;
    uint64_t generation = 0;
};
} // namespace Korvane::Releases
