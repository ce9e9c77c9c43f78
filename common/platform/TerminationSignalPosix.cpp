/*
 * Counts SIGTERM and the program's own quit requests in one counter, so a second request of either
 * kind ends the process at once. The first signal only sets a flag for the program's thread to
 * take.
 */
#include "common/platform/TerminationSignal.h"

#include "common/platform/QuitRequests.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace Korvane::Platform
{
namespace
{
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Async-signal-safe: lock-free atomics and _exit, nothing else.
void OnTerminationSignal(int)
{
    if (QuitRequests::Count())
        _exit(0);
    requested.store(true);
}
}

void CatchTerminationRequests()
{
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls that can be restarted go on after the handler instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

bool TakeTerminationRequest()
{
    // Reads and clears in one step, so a signal arriving in between is not lost.
    return requested.exchange(false);
}

void CountQuitRequest()
{
    if (QuitRequests::Count())
        _exit(0);
}
}
