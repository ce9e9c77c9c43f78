#pragma once
// POSIX only: included by the Posix halves of the process starts.

#include <cerrno>
#include <sys/types.h>
#include <sys/wait.h>

namespace Korvane::Platform
{
// Waits for child to end; false when it cannot be waited for. exitCode: its
// exit status, 128 + the signal number for a child killed by a signal.
inline bool WaitForChildExit(pid_t child, int& exitCode)
{
    int status = 0;
    pid_t waited = 0;
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != child)
        return false;
    if (WIFEXITED(status))
        exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exitCode = 128 + WTERMSIG(status);
    else
        exitCode = -1;
    return true;
}
}
