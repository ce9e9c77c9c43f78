#include "common/platform/StartDecision.h"

#include <cerrno>

namespace Korvane::Platform
{
StartFailure ClassifyStartError(unsigned long systemError)
{
    // A program still open for writing cannot be executed; POSIX has no
    // elevation prompt.
    return systemError == ETXTBSY ? StartFailure::FileInUse : StartFailure::Other;
}
}
