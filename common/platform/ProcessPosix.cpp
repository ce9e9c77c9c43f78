#include "common/platform/Process.h"

#include <cerrno>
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
}

bool SpawnAndWait(const std::string& program, const std::vector<std::string>& arguments, int& exitCode)
{
    std::vector<char*> argv = ArgumentVector(arguments);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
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

void ExecReplace(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv = ArgumentVector(arguments);
    execv(program.c_str(), argv.data());
}
}
