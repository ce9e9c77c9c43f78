#include "common/platform/Process.h"

#include "common/platform/TextConversion.h"

#include <windows.h>
#include <process.h>

namespace Korvane::Platform
{
namespace
{
// argv for the C runtime; points into arguments, which must outlive it.
template <class Char>
std::vector<const Char*> ArgumentVector(const std::vector<std::basic_string<Char>>& arguments)
{
    std::vector<const Char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::basic_string<Char>& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return argv;
}
}

bool SpawnAndWait(const std::string& program, const std::vector<std::string>& arguments, int& exitCode)
{
    const std::vector<const char*> argv = ArgumentVector(arguments);
    // In wait mode the runtime returns -1 both for a failed start and for a
    // child that exits with 0xFFFFFFFF, and errno may be left set after a
    // good start. Without waiting it returns the process handle or -1, which
    // no process handle can be; the runtime still builds the command line
    // and looks for the program the same way.
    const intptr_t started = _spawnv(_P_NOWAIT, program.c_str(), argv.data());
    if (started == -1)
        return false;
    const HANDLE process = reinterpret_cast<HANDLE>(started);
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (!ended)
        return false;
    exitCode = static_cast<int>(code);
    return true;
}

void ExecReplace(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::wstring> wide;
    wide.reserve(arguments.size());
    for (const std::string& argument : arguments)
        wide.push_back(FromUtf8(argument));
    const std::vector<const wchar_t*> argv = ArgumentVector(wide);
    _wexecv(FromUtf8(program).c_str(), argv.data());
}
}
