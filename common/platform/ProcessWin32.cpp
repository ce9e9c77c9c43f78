#include "common/platform/Process.h"

#include <cerrno>
#include <process.h>

namespace Korvane::Platform
{
namespace
{
// argv for the C runtime; points into arguments, which must outlive it.
std::vector<const char*> ArgumentVector(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return argv;
}
}

bool SpawnAndWait(const std::string& program, const std::vector<std::string>& arguments, int& exitCode)
{
    const std::vector<const char*> argv = ArgumentVector(arguments);
    errno = 0;
    const intptr_t result = _spawnv(_P_WAIT, program.c_str(), argv.data());
    // -1 is also a possible exit code; only errno tells a failed start apart.
    if (result == -1 && errno != 0)
        return false;
    exitCode = static_cast<int>(result);
    return true;
}

void ExecReplace(const std::string& program, const std::vector<std::string>& arguments)
{
    const std::vector<const char*> argv = ArgumentVector(arguments);
    _execv(program.c_str(), argv.data());
}
}
