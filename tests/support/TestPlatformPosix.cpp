#include "tests/support/TestPlatform.h"

#include "tests/support/ScopedEnvironment.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace Korvane::Test
{
namespace
{
struct HomeFolder
{
    explicit HomeFolder(const std::string& folder) : home("HOME", folder), config("XDG_CONFIG_HOME", folder + "/.config")
    {
    }
    ScopedEnvironment home;
    ScopedEnvironment config;
};
}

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

std::string ProgramFileName(const std::string& name)
{
    return name;
}

std::vector<std::string> WordsAsStarted(const std::vector<std::string>& arguments)
{
    return arguments;
}

bool PosixFileSystem()
{
    return true;
}

std::shared_ptr<void> UseDownloadsFolderIn(const std::string& home)
{
    return std::make_shared<HomeFolder>(home);
}
}
