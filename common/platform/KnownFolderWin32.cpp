#include "common/platform/KnownFolder.h"

#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>

namespace Korvane
{
namespace
{
const KNOWNFOLDERID& FolderId(KnownFolder folder)
{
    switch (folder)
    {
    case KnownFolder::Downloads:
        return FOLDERID_Downloads;
    case KnownFolder::ProgramData:
        return FOLDERID_ProgramData;
    case KnownFolder::ProgramFilesX86:
        return FOLDERID_ProgramFilesX86;
    case KnownFolder::ProgramFilesX64:
        return FOLDERID_ProgramFilesX64;
    case KnownFolder::LocalAppData:
        return FOLDERID_LocalAppData;
    case KnownFolder::Profile:
        break;
    }
    return FOLDERID_Profile;
}
}

bool GetKnownFolderPath(KnownFolder folder, std::string& path)
{
    PWSTR widePath = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FolderId(folder), 0, nullptr, &widePath);
    if (FAILED(result) || widePath == nullptr)
    {
        CoTaskMemFree(widePath);
        return false;
    }
    char buffer[MAX_PATH];
    BOOL usedDefault = FALSE;
    // A UTF-8 ANSI code page rejects the default-character query, and needs none.
    BOOL* usedDefaultQuery = GetACP() == CP_UTF8 ? nullptr : &usedDefault;
    const int length =
        WideCharToMultiByte(CP_ACP, 0, widePath, -1, buffer, sizeof(buffer), nullptr, usedDefaultQuery);
    // Taken before the next call can change it. A conversion that put in the
    // default character succeeded, so the last error then belongs to some
    // earlier call; the code names the real cause instead.
    const DWORD error = length == 0 ? GetLastError() : ERROR_NO_UNICODE_TRANSLATION;
    CoTaskMemFree(widePath);
    if (length == 0 || usedDefault)
    {
        std::printf("GetLastError after WideCharToMultiByte returned %lu\n", error);
        return false;
    }
    path = buffer;
    return true;
}
}
