/*
 * Sorts a GetLastError value into the failure kinds that DecideNextStart acts on; a code not
 * listed becomes Other, for which it gives up.
 */
#include "common/platform/StartDecision.h"

#include <windows.h>

namespace Korvane::Platform
{
namespace
{
// Missing from mingw-w64's headers.
constexpr DWORD ElevationRequired = 740;
}

StartFailure ClassifyStartError(unsigned long systemError)
{
    switch (systemError)
    {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return StartFailure::FileInUse;
    case ElevationRequired:
        return StartFailure::ElevationRequired;
    case ERROR_CANCELLED:
        return StartFailure::Cancelled;
    default:
        return StartFailure::Other;
    }
}
}
