#include "common/platform/TerminationSignal.h"

#include <atomic>
#include <csignal>

namespace Korvane::Platform
{
namespace
{
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Async-signal-safe: a lock-free atomic store and nothing else.
void OnTerminationSignal(int)
{
    requested.store(true);
}
}

void CatchTerminationRequests()
{
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

bool TakeTerminationRequest()
{
    return requested.exchange(false);
}
}
