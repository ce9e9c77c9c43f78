#include "common/platform/ThreadId.h"

#include <pthread.h>
#include <cstdint>
#include <sys/syscall.h>
#include <unistd.h>

namespace Korvane::Platform
{
unsigned long CurrentThreadId()
{
#if defined(__linux__)
    return static_cast<unsigned long>(syscall(SYS_gettid));
#elif defined(__APPLE__)
    uint64_t id = 0;
    pthread_threadid_np(nullptr, &id);
    return static_cast<unsigned long>(id);
#else
    return reinterpret_cast<unsigned long>(pthread_self());
#endif
}
}
