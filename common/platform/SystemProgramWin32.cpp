#include "common/platform/SystemProgram.h"

#include <windows.h>

namespace Korvane::Platform
{
std::wstring SystemProgram(const std::wstring& name)
{
    // A 32-bit process on 64-bit Windows is redirected to its own system programs.
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return {};
    return std::wstring(folder, length) + L"\\" + name;
}
}
