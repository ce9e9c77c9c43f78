#include "common/platform/InstallerStarter.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace Korvane::Platform
{
namespace
{
std::wstring Joined(const std::vector<std::wstring>& words, std::size_t first)
{
    std::wstring line;
    for (std::size_t i = first; i < words.size(); ++i)
        line += (line.empty() ? L"" : L" ") + words[i];
    return line;
}

StartAttempt Failed(DWORD error)
{
    StartAttempt attempt;
    attempt.systemError = error;
    attempt.failure = ClassifyStartError(error);
    return attempt;
}

// Waits for the started process, takes its exit code and closes it.
StartAttempt WaitFor(HANDLE process)
{
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
    const DWORD error = ended ? 0 : GetLastError();
    CloseHandle(process);
    if (!ended)
        return Failed(error);
    StartAttempt attempt;
    attempt.started = true;
    attempt.exitCode = static_cast<int>(code);
    return attempt;
}
}

StartAttempt InstallerStarter::Start(const InstallerCommand& command)
{
    // Wide all the way: a path outside the code page reaches the installer.
    std::wstring line = Joined(command.words, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(command.program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return Failed(GetLastError());
    CloseHandle(started.hThread);
    return WaitFor(started.hProcess);
}

StartAttempt InstallerStarter::StartElevated(const InstallerCommand& command)
{
    // The shell's verbs may go through COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring parameters = Joined(command.words, 1);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // No error box of the shell's own: the updater shows the outcome.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = command.program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL executed = ShellExecuteExW(&info);
    const DWORD error = executed ? 0 : GetLastError();
    if (SUCCEEDED(com))
        CoUninitialize();
    if (!executed)
        return Failed(error);
    // Without a process there is no exit code to judge by.
    if (info.hProcess == nullptr)
        return Failed(ERROR_INVALID_HANDLE);
    return WaitFor(info.hProcess);
}
}
