#include "common/platform/InstallerStarter.h"

#include "common/CLog.h"

#include <thread>

namespace Korvane::Platform
{
InstallerRun InstallerStarter::Run(const InstallerCommand& command)
{
    CLog* log = CLog::Instance();
    InstallerRun run;
    for (;;)
    {
        const StartAttempt attempt = run.elevated ? StartElevated(command) : Start(command);
        static_cast<StartAttempt&>(run) = attempt;
        ++run.attempts;
        if (attempt.started)
            return run;
        switch (DecideNextStart(attempt.failure, run.attempts, run.elevated))
        {
        case NextStart::AgainAfterPause:
            log->log("install", LOG_WARNING, "The installer is in use by another program (error ",
                     attempt.systemError, "); trying again in ", StartRetryPause.count() / 1000, " s");
            Pause(StartRetryPause);
            break;
        case NextStart::Elevated:
            log->log("install", LOG_INFO, "The installer needs administrator rights; starting it elevated");
            run.elevated = true;
            break;
        case NextStart::GiveUp:
            if (attempt.failure == StartFailure::Cancelled)
                log->log("install", LOG_ERROR, "The administrator prompt for the installer was declined");
            else if (attempt.failure == StartFailure::FileInUse)
                log->log("install", LOG_ERROR, "The installer stayed in use by another program (error ",
                         attempt.systemError, ") after ", run.attempts, " starts");
            else
                log->log("install", LOG_ERROR, "The installer could not be started", run.elevated ? " elevated" : "",
                         " (error ", attempt.systemError, ")");
            return run;
        }
    }
}

void InstallerStarter::Pause(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}
}
