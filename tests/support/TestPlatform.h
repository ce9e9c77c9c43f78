#pragma once

#include <memory>
#include <string>
#include <vector>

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
// The file name of the test program built from name (".exe" on Windows).
std::string ProgramFileName(const std::string& name);
// The words a program sees when started with this argument vector: the same
// on POSIX; on Windows the runtime joins them by spaces into one command line,
// which the program splits again.
std::vector<std::string> WordsAsStarted(const std::vector<std::string>& arguments);
// Whether names may hold any character but '/' and links can be made (POSIX),
// or not (Windows).
bool PosixFileSystem();
// Makes home/Downloads the user's downloads folder for this process and the
// programs it starts, until the returned object goes: on POSIX through HOME and
// XDG_CONFIG_HOME; on Windows through the user's shell-folder setting, which
// names only a folder that exists, so the folder is made there.
std::shared_ptr<void> UseDownloadsFolderIn(const std::string& home);
}
