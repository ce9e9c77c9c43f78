#pragma once

#include <atomic>

namespace Korvane::Platform
{
// The process's count of quit requests, from a signal handler and from the
// program's own thread alike.
class QuitRequests
{
public:
    // Counts one request; true when an earlier one was counted already.
    // Async-signal-safe.
    static bool Count() { return count.fetch_add(1) > 0; }

private:
    static inline std::atomic<int> count{0};
    static_assert(std::atomic<int>::is_always_lock_free, "counted from a signal handler");
};
}
