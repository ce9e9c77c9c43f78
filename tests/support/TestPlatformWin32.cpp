#include "tests/support/TestPlatform.h"

#include "common/platform/TextConversion.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <optional>

namespace Korvane::Test
{
namespace
{
const wchar_t* const shellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t* const downloadsValue = L"{374DE290-123F-4565-9164-39C4925E467B}";

void SetDownloadsValue(const std::optional<std::wstring>& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, shellFolders, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    if (value)
        RegSetValueExW(key, downloadsValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                       static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(key, downloadsValue);
    RegCloseKey(key);
}

// Puts the setting found at the start back.
struct DownloadsSetting
{
    DownloadsSetting()
    {
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, shellFolders, downloadsValue, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                         nullptr, nullptr, &size) != ERROR_SUCCESS)
            return;
        std::wstring value(size / sizeof(wchar_t), L'\0');
        if (RegGetValueW(HKEY_CURRENT_USER, shellFolders, downloadsValue, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                         nullptr, &value[0], &size) == ERROR_SUCCESS)
            previous = value.c_str();
    }
    ~DownloadsSetting() { SetDownloadsValue(previous); }
    DownloadsSetting(const DownloadsSetting&) = delete;
    DownloadsSetting& operator=(const DownloadsSetting&) = delete;

    std::optional<std::wstring> previous;
};
}

void SetEnvironment(const std::string& name, const std::string& value)
{
    // The C runtime's copy is what getenv reads (OpenSSL among them).
    _putenv_s(name.c_str(), value.c_str());
}

void UnsetEnvironment(const std::string& name)
{
    _putenv_s(name.c_str(), "");
}

long CurrentProcessId()
{
    return static_cast<long>(GetCurrentProcessId());
}

bool CanMakeNetworkNamespaces()
{
    return false;
}

bool RunningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void IgnoreBrokenPipes()
{
    // Windows has no SIGPIPE: a closed peer makes the write fail.
}

std::string ProgramFileName(const std::string& name)
{
    return name + ".exe";
}

std::vector<std::string> WordsAsStarted(const std::vector<std::string>& arguments)
{
    std::string commandLine;
    for (const std::string& argument : arguments)
        commandLine += (commandLine.empty() ? "" : " ") + argument;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(Korvane::Platform::FromUtf8(commandLine).c_str(), &count);
    std::vector<std::string> result;
    for (int i = 0; words != nullptr && i < count; ++i)
        result.push_back(Korvane::Platform::ToUtf8(words[i]));
    LocalFree(words);
    return result;
}

bool PosixFileSystem()
{
    return false;
}

std::shared_ptr<void> UseDownloadsFolderIn(const std::string& home)
{
    auto setting = std::make_shared<DownloadsSetting>();
    const std::wstring folder = Korvane::Platform::FromSystemCodePage(home) + L"\\Downloads";
    CreateDirectoryW(folder.c_str(), nullptr);
    SetDownloadsValue(folder);
    return setting;
}
}
