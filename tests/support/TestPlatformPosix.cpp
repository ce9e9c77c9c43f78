#include "tests/support/TestPlatform.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace Korvane::Test
{
void SetEnvironment(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironment(const std::string& name)
{
    unsetenv(name.c_str());
}

long CurrentProcessId()
{
    return static_cast<long>(getpid());
}

bool CanMakeNetworkNamespaces()
{
    return geteuid() == 0;
}

bool RunningUnderWine()
{
    return false;
}

void IgnoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}
}
