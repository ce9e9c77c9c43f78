#include "common/platform/TerminationSignal.h"

namespace Korvane::Platform
{
void CatchTerminationRequests()
{
}

bool TakeTerminationRequest()
{
    return false;
}
}
