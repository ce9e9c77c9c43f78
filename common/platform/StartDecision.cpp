#include "common/platform/StartDecision.h"

namespace Korvane::Platform
{
NextStart DecideNextStart(StartFailure failure, int failedAttempts, bool elevated)
{
    switch (failure)
    {
    case StartFailure::FileInUse:
        return failedAttempts < InUseAttempts ? NextStart::AgainAfterPause : NextStart::GiveUp;
    case StartFailure::ElevationRequired:
        // An elevated start that still asks for rights would ask forever.
        return elevated ? NextStart::GiveUp : NextStart::Elevated;
    case StartFailure::Cancelled:
    case StartFailure::Other:
        break;
    }
    return NextStart::GiveUp;
}
}
