#include "common/platform/ThreadId.h"

#include <windows.h>

namespace Korvane::Platform
{
unsigned long CurrentThreadId()
{
    return GetCurrentThreadId();
}
}
