#pragma once

#include "common/platform/InstallerExitCode.h"
#include "common/platform/InstallerStarter.h"

#include <functional>

namespace Korvane::UpdateManager
{
// Runs one installer command on the install thread and judges how it ended,
// with a log line for every end but a plain success.
class InstallerLaunch
{
public:
    // True when the installer ran and its exit code counts as complete for
    // its kind, which kindOf gives when the code is not 0 (all kinds count 0
    // as complete, and recognising a large installer reads all of it).
    // exitCode: the installer's, or -1 when it could not start.
    static bool RunAndJudge(Platform::InstallerStarter& starter, const Platform::InstallerCommand& command,
                            const std::function<Platform::InstallerKind()>& kindOf, int& exitCode);
};
}
