/*
 * Takes bitness and version from uname, parsing the kernel's release text into numbers.
 */
#include "common/platform/OsInfo.h"

#include <sys/utsname.h>

#include <cstring>
#include <tuple>

namespace Korvane::Platform
{
bool IsOs64Bit()
{
    utsname name{};
    if (uname(&name) != 0)
        return sizeof(void*) == 8;
    // Names such as x86_64, aarch64 and ppc64le contain "64"; s390x is 64-bit without showing it.
    return std::strstr(name.machine, "64") != nullptr || std::strcmp(name.machine, "s390x") == 0;
}

OsVersion CurrentOsVersion()
{
    OsVersion version;
    utsname name{};
    if (uname(&name) != 0)
        return version;
    // A release reads like "6.1.0-18-amd64": up to three dot-separated numbers.
    unsigned* parts[] = {&version.major, &version.minor, &version.servicePack};
    const char* p = name.release;
    for (unsigned* part : parts)
    {
        if (*p < '0' || *p > '9')
            break;
        unsigned value = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            value = value * 10 + static_cast<unsigned>(*p - '0');
        *part = value;
        // Parts not reached keep their 0: "5.10-rc1" gives 5, 10, 0.
        if (*p != '.')
            break;
        ++p;
    }
    return version;
}

bool IsOsVersionAtLeast(const OsVersion& minimum)
{
    const OsVersion current = CurrentOsVersion();
    // The first differing field decides: 6.1.0 is at least 5.15.9 because 6 > 5.
    return std::tie(current.major, current.minor, current.servicePack) >=
           std::tie(minimum.major, minimum.minor, minimum.servicePack);
}
}
