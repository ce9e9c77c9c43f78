#pragma once

#include <string>

namespace Korvane::Test
{
// The few operating-system calls that the suites and their support make
// themselves. One source per system (TestPlatformPosix.cpp,
// TestPlatformWin32.cpp), chosen by the tests' CMake files.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);
long CurrentProcessId();
// Whether this process may make network namespaces and links (root on Linux;
// never on Windows, which has no network namespaces).
bool CanMakeNetworkNamespaces();
// Whether this Windows program runs under Wine, whose socket close with a
// zero linger time ends the connection in order instead of resetting it.
bool RunningUnderWine();
// Writing to a socket that the peer has closed fails instead of ending the process.
void IgnoreBrokenPipes();
}
