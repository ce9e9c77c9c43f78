/*
 * Only counted requests matter here: the second one flushes the output streams, which _Exit need
 * not do, and ends the process.
 */
#include "common/platform/TerminationSignal.h"

#include "common/platform/QuitRequests.h"

#include <cstdio>
#include <cstdlib>

namespace Korvane::Platform
{
void CatchTerminationRequests()
{
}

bool TakeTerminationRequest()
{
    return false;
}

void CountQuitRequest()
{
    if (!QuitRequests::Count())
        return;
    std::fflush(nullptr);
    std::_Exit(0);
}
}
