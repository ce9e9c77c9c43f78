#pragma once

namespace Korvane::Platform
{
// The operating system's identifier of the calling thread.
unsigned long CurrentThreadId();
}
