/*
 * Asks Windows for its bitness and version; the minimum test is left to VerifyVersionInfoW and
 * does not use the triple from CurrentOsVersion.
 */
#include "common/platform/OsInfo.h"

#include <windows.h>

namespace Korvane::Platform
{
bool IsOs64Bit()
{
#if defined(_WIN64)
    // A 64-bit program runs only on 64-bit Windows, so no query is needed.
    return true;
#else
    // A 32-bit process is on a 64-bit system when it runs under WOW64; a failed query counts as 32-bit.
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

OsVersion CurrentOsVersion()
{
    OSVERSIONINFOEXW info{};
    // The size tells GetVersionExW that this is the extended structure, which has the service
    // pack.
    info.dwOSVersionInfoSize = sizeof(info);
    OsVersion version;
    if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)))
    {
        version.major = info.dwMajorVersion;
        version.minor = info.dwMinorVersion;
        version.servicePack = info.wServicePackMajor;
    }
    return version;
}

bool IsOsVersionAtLeast(const OsVersion& minimum)
{
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = minimum.major;
    wanted.dwMinorVersion = minimum.minor;
    wanted.wServicePackMajor = static_cast<WORD>(minimum.servicePack);
    DWORDLONG conditions = 0;
    // Each call adds one field's condition to the mask. A lower field counts only when the higher
    // ones are equal, so 10.0 passes a minimum of 6.1.
    conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, conditions) != FALSE;
}
}
