/*
 * Boils inotify events down to a number that callers compare with the one they saw before. Add
 * registers folders and Generation empties the event queue; one mutex covers both. Without a
 * descriptor Add returns false and the number stays put.
 */
#include "releasefolder/FolderWatch.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace Korvane::Releases
{
FolderWatch::FolderWatch() : descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool FolderWatch::Add(const boost::filesystem::path& folder)
{
    std::lock_guard<std::mutex> lock(guard);
    if (descriptor < 0)
        return false;
    const uint32_t events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF |
                            IN_MOVE_SELF | IN_ONLYDIR;
    // Watching a folder twice keeps one watch.
    return ::inotify_add_watch(descriptor, folder.c_str(), events) >= 0;
}

uint64_t FolderWatch::Generation()
{
    std::lock_guard<std::mutex> lock(guard);
    if (descriptor < 0)
        return generation;
    alignas(struct inotify_event) char events[4096];
    bool changed = false;
    // Reads until the queue is empty, since leftovers would count as a new change next time. What
    // the events say is ignored.
    for (;;)
    {
        const ssize_t got = ::read(descriptor, events, sizeof events);
        if (got > 0)
        {
            changed = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Anything but "nothing queued" may have lost a change.
        if (got < 0 && errno != EAGAIN)
            changed = true;
        break;
    }
    // Three files created between two calls raise the count by one, not three.
    if (changed)
        ++generation;
    return generation;
}
} // namespace Korvane::Releases
