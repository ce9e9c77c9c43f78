#include "common/platform/SystemName.h"

#include <sys/utsname.h>

namespace Korvane::Platform
{
std::string SystemName()
{
    utsname name{};
    return uname(&name) == 0 ? std::string(name.sysname) : std::string("POSIX");
}

std::string SystemArchitecture()
{
    utsname name{};
    return uname(&name) == 0 ? std::string(name.machine) : std::string();
}
}
