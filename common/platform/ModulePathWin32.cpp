#include "common/platform/ModulePath.h"

#include <windows.h>

#include <cstdio>

namespace Korvane
{
std::string GetDyLibFullPath()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&GetDyLibFullPath), &module))
    {
        std::fprintf(stderr, "GetModuleHandle returned %d\n", static_cast<int>(GetLastError()));
        module = nullptr; // names the executable
    }
    char buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, buffer, sizeof(buffer));
    // A full buffer means the path was cut; a cut path names another file.
    if (length == 0 || length >= sizeof(buffer))
    {
        std::fprintf(stderr, "GetModuleFileNameA returned %d\n", static_cast<int>(GetLastError()));
        return {};
    }
    return UpperCaseDriveLetter(std::string(buffer, length));
}
}
