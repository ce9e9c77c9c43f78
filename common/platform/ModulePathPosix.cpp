#include "common/platform/ModulePath.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace Korvane
{
namespace
{
std::string ExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer))
        return {};
    return std::string(buffer, static_cast<size_t>(length));
}
}

std::string GetDyLibFullPath()
{
    Dl_info info{};
    // For the main program dladdr may report argv[0], which can be relative;
    // only an absolute name is trusted, the kernel's record otherwise.
    if (dladdr(reinterpret_cast<void*>(&GetDyLibFullPath), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/')
        return UpperCaseDriveLetter(info.dli_fname);
    return UpperCaseDriveLetter(ExecutablePath());
}
}
