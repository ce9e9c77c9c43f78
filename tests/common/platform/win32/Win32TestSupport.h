#pragma once
// Helpers for the Windows suites: paths of the child programs beside the test
// executable, starting them with a crafted command line, and reading back what
// the probe program recorded.

#include "common/platform/TextConversion.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace Korvane::Test
{
inline bool Is32BitProcess()
{
    return sizeof(void*) == 4;
}

// Wine's ntdll exports its version; Windows' does not.
inline bool RunsUnderWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Folder of the running test executable; the child programs are built beside it.
inline std::wstring ExecutableFolder()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/"));
}

inline std::wstring ProgramPath(const std::wstring& name)
{
    return ExecutableFolder() + L"\\" + name + L".exe";
}

inline std::string Narrow(const std::wstring& text)
{
    return Platform::ToSystemCodePage(text);
}

// A fresh folder under the user's temporary folder, removed with its files.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        static unsigned counter = 0;
        path = std::wstring(base) + L"korvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++counter);
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~ScratchFolder()
    {
        WIN32_FIND_DATAW entry;
        const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE)
        {
            do
                DeleteFileW((path + L"\\" + entry.cFileName).c_str());
            while (FindNextFileW(search, &entry));
            FindClose(search);
        }
        RemoveDirectoryW(path.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::wstring operator/(const std::wstring& name) const { return path + L"\\" + name; }

    std::wstring path;
};

inline bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Sets a variable for this process and the children it starts (both the C
// runtime's copy and the system's, which differ until synchronised).
inline void SetEnvironment(const wchar_t* name, const std::wstring& value)
{
    _wputenv_s(name, value.c_str());
}

// What the probe program recorded about its own start.
struct ProbeReport
{
    std::string commandLine; // GetCommandLineW as UTF-8
    std::string module;      // GetDyLibFullPath
    std::vector<std::string> words;
};

inline bool ReadProbeReport(const std::wstring& path, ProbeReport& report)
{
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr)
        return false;
    std::string content;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        content.append(buffer, read);
    std::fclose(file);

    report = ProbeReport();
    size_t start = 0;
    while (start < content.size())
    {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (name == "command")
            report.commandLine = value;
        else if (name == "module")
            report.module = value;
        else if (name == "word")
            report.words.push_back(value);
    }
    return true;
}

// The probe records into the file that KORVANE_PROBE_OUT names and exits with
// KORVANE_PROBE_EXIT.
class ProbeEnvironment
{
public:
    explicit ProbeEnvironment(int exitCode = 0) : output(folder / L"probe.txt")
    {
        SetEnvironment(L"KORVANE_PROBE_OUT", output);
        SetEnvironment(L"KORVANE_PROBE_EXIT", std::to_wstring(exitCode));
    }
    ~ProbeEnvironment()
    {
        SetEnvironment(L"KORVANE_PROBE_OUT", L"");
        SetEnvironment(L"KORVANE_PROBE_EXIT", L"");
    }

    ScratchFolder folder;
    std::wstring output;
};

// Starts application with exactly commandLine and waits for it; returns its
// exit code, or -1 when it cannot be started, does not end within a minute or
// its exit code cannot be read (never a 0 it did not report).
inline long RunWithCommandLine(const std::wstring& application, std::wstring commandLine)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    DWORD exitCode = 0;
    const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended ? static_cast<long>(exitCode) : -1;
}

// Waits for a file that a detached process writes; false after the deadline.
inline bool WaitForFile(const std::wstring& path, DWORD deadlineMs = 60000)
{
    const ULONGLONG end = GetTickCount64() + deadlineMs;
    while (!FileExists(path))
    {
        if (GetTickCount64() > end)
            return false;
        Sleep(20);
    }
    return true;
}
}
