#include "common/platform/Process.h"

#include "common/platform/ChildExitPosix.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Korvane::Platform
{
namespace
{
// argv for the exec family; points into arguments, which must outlive it.
std::vector<char*> ArgumentVector(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Marks every descriptor above standard error close-on-exec, so that nothing
// the process holds (the toolkit's sockets, files, a server connection)
// reaches the program that replaces it; should that program not start, the
// descriptors are still open.
void CloseOnExecAboveStandardError()
{
#ifdef CLOSE_RANGE_CLOEXEC
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    // Kernels before 5.11 lack the flag: the descriptors one by one.
    if (DIR* fds = opendir("/proc/self/fd"))
    {
        const int own = dirfd(fds);
        while (const dirent* entry = readdir(fds))
        {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != own)
                fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        }
        closedir(fds);
        return;
    }
    for (long fd = 3, last = sysconf(_SC_OPEN_MAX); fd < last; ++fd)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}
}

bool SpawnAndWait(const std::string& program, const std::vector<std::string>& arguments, int& exitCode)
{
    std::vector<char*> argv = ArgumentVector(arguments);
    // The installer gets standard input, output and error and nothing else
    // of ours.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    pid_t child = 0;
    const bool started = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
                         posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return false;
    return WaitForChildExit(child, exitCode);
}

void ExecReplace(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv = ArgumentVector(arguments);
    CloseOnExecAboveStandardError();
    execv(program.c_str(), argv.data());
}
}
