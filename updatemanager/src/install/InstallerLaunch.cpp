#include "updatemanager/src/install/InstallerLaunch.h"

#include "common/CLog.h"

namespace Korvane::UpdateManager
{
bool InstallerLaunch::RunAndJudge(Platform::InstallerStarter& starter, const Platform::InstallerCommand& command,
                                  const std::function<Platform::InstallerKind()>& kindOf, int& exitCode)
{
    const Platform::InstallerRun run = starter.Run(command);
    exitCode = run.started ? run.exitCode : -1;
    if (!run.started)
        return false;
    const Platform::InstallerKind kind = run.exitCode == 0 ? Platform::InstallerKind::Program : kindOf();
    const Platform::ExitVerdict verdict = Platform::JudgeExitCode(kind, run.exitCode);
    CLog* log = CLog::Instance();
    if (verdict.restartNeeded)
        log->log("install", LOG_WARNING, "The installer completed with exit code ", run.exitCode,
                 "; a restart is needed to finish the installation");
    else if (!verdict.complete)
        log->log("install", LOG_ERROR, "The installer ended with exit code ", run.exitCode,
                 verdict.meaning.empty() ? "" : " (" + verdict.meaning + ")");
    else if (run.elevated)
        log->log("install", LOG_INFO, "The installer completed with administrator rights");
    return verdict.complete;
}
}
