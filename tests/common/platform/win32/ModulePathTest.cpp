// The path of the module that contains the platform layer, with its drive
// letter in upper case.
#include "common/platform/ModulePath.h"
#include "Win32TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace Korvane;
using namespace Korvane::Test;

namespace
{
TEST(ModulePath, IsTheExecutablesPath)
{
    char expected[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, expected, sizeof(expected));
    ASSERT_GT(length, 3u);
    expected[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(expected[0])));

    const std::string path = GetDyLibFullPath();
    EXPECT_EQ(std::string(expected, length), path);
    const std::string name = "\\ModulePathTest.exe";
    EXPECT_EQ(path.size() - name.size(), path.rfind(name)) << path;
}

// Started through a lower-case drive letter, the probe still reports an
// upper-case one.
TEST(ModulePath, DriveLetterIsUpperCase)
{
    ProbeEnvironment probe;
    std::wstring program = ProgramPath(L"probe");
    ASSERT_EQ(L':', program[1]);
    program[0] = static_cast<wchar_t>(std::towlower(program[0]));

    ASSERT_EQ(0, RunWithCommandLine(program, L"probe"));
    ProbeReport report;
    ASSERT_TRUE(ReadProbeReport(probe.output, report));
    ASSERT_GT(report.module.size(), 3u);
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(report.module[0]))) << report.module;
    EXPECT_EQ(":\\", report.module.substr(1, 2));
    EXPECT_EQ(0, _stricmp(Narrow(program).c_str(), report.module.c_str())) << report.module;
}
}
