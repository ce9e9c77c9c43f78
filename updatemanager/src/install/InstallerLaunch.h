#pragma once

#include "common/platform/InstallerExitCode.h"
#include "common/platform/InstallerStarter.h"

namespace Korvane::UpdateManager
{
// Runs one installer command on the install thread and judges how it ended,
// with a log line for every end but a plain success.
class InstallerLaunch
{
public:
    // True when the installer ran and its exit code counts as complete for
    // kind. exitCode: the installer's, or -1 when it could not start.
    static bool RunAndJudge(Platform::InstallerStarter& starter, const Platform::InstallerCommand& command,
                            Platform::InstallerKind kind, int& exitCode);
};
}
