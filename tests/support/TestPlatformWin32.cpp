#include "tests/support/TestPlatform.h"

#include <windows.h>

#include <cstdlib>

namespace Korvane::Test
{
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
}
