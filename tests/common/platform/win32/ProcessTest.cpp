// Starting programs with the C runtime: spawn-and-wait with the child's exit
// code, and the exec that replaces the current process (the relaunch).
#include "common/platform/Process.h"
#include "Win32TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

using namespace Korvane;
using namespace Korvane::Test;

namespace
{
class SpawnExitCode : public testing::TestWithParam<int>
{
};

TEST_P(SpawnExitCode, ReturnsTheChildsExitCode)
{
    ProbeEnvironment probe(GetParam());
    const std::string program = Narrow(ProgramPath(L"probe"));
    int exitCode = 12345;
    ASSERT_TRUE(Platform::SpawnAndWait(program, {program}, exitCode));
    EXPECT_EQ(GetParam(), exitCode);
    EXPECT_TRUE(FileExists(probe.output));
}

// -1 (0xFFFFFFFF, what crashed or killed installers often end with) is a
// real exit code here, not the runtime's failure value; 259 is the code the
// system reports for a process that has not ended yet.
INSTANTIATE_TEST_SUITE_P(Codes, SpawnExitCode, testing::Values(0, 7, 255, 259, 70000, -1, -2));

TEST(Spawn, JoinsArgumentsWithSpacesAndAddsNoQuotes)
{
    ProbeEnvironment probe;
    const std::string program = Narrow(ProgramPath(L"probe"));
    int exitCode = -5;
    ASSERT_TRUE(Platform::SpawnAndWait(program, {program, "one", "two words", "\"quoted here\""}, exitCode));
    ASSERT_EQ(0, exitCode);

    ProbeReport report;
    ASSERT_TRUE(ReadProbeReport(probe.output, report));
    EXPECT_EQ(program + " one two words \"quoted here\"", report.commandLine);
    EXPECT_EQ((std::vector<std::string>{program, "one", "two", "words", "quoted here"}), report.words);
}

// Whatever cannot be started is told apart from a child that ran, and leaves
// the exit code alone.
struct NotStartedCase
{
    enum Made
    {
        Nothing,
        Folder,
        TextFile
    };
    const char* name;
    Made made;              // what is put at the program's path first
    const wchar_t* program; // in the scratch folder; null: the empty path

    friend void PrintTo(const NotStartedCase& c, std::ostream* out) { *out << c.name; }
};

class SpawnNotStarted : public testing::TestWithParam<NotStartedCase>
{
};

TEST_P(SpawnNotStarted, FailsAndLeavesTheExitCode)
{
    ScratchFolder folder;
    const NotStartedCase& c = GetParam();
    const std::wstring path = c.program == nullptr ? std::wstring() : folder / c.program;
    if (c.made == NotStartedCase::Folder)
    {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    }
    if (c.made == NotStartedCase::TextFile)
    {
        FILE* file = _wfopen(path.c_str(), L"wb");
        ASSERT_NE(nullptr, file);
        std::fputs("not a program\r\n", file);
        std::fclose(file);
    }
    const std::string program = Narrow(path);
    int exitCode = 42;
    EXPECT_FALSE(Platform::SpawnAndWait(program, {program}, exitCode));
    EXPECT_EQ(42, exitCode);
    if (c.made == NotStartedCase::Folder)
        RemoveDirectoryW(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Programs, SpawnNotStarted,
                         testing::Values(NotStartedCase{"Missing", NotStartedCase::Nothing, L"missing.exe"},
                                         NotStartedCase{"Folder", NotStartedCase::Folder, L"folder.exe"},
                                         NotStartedCase{"NotAProgram", NotStartedCase::TextFile, L"text.exe"},
                                         NotStartedCase{"EmptyPath", NotStartedCase::Nothing, nullptr}),
                         [](const testing::TestParamInfo<NotStartedCase>& info) { return info.param.name; });

// The relauncher execs the program named by its first argument with its words
// from there on; the C runtime starts it as a new process and ends the
// relauncher with 0 at once.
TEST(Exec, ReplacesTheProcessWithTheProgramAndItsArguments)
{
    ProbeEnvironment probe(9);
    std::wstring target = ProgramPath(L"probe");
    target.resize(target.size() - 4); // without ".exe": the runtime tries the executable extensions
    const std::wstring relauncher = ProgramPath(L"relauncher");

    EXPECT_EQ(0, RunWithCommandLine(relauncher, L"relauncher " + target + L" alpha \"beta gamma\""));
    ASSERT_TRUE(WaitForFile(probe.output));

    ProbeReport report;
    ASSERT_TRUE(ReadProbeReport(probe.output, report));
    const std::string expectedProgram = Narrow(target);
    EXPECT_EQ(expectedProgram + " alpha beta gamma", report.commandLine);
    EXPECT_EQ((std::vector<std::string>{expectedProgram, "alpha", "beta", "gamma"}), report.words);
}

// The relaunch words are UTF-8: a path and words with letters outside the
// code page (and inside it, but not ASCII) reach the product unchanged.
TEST(Exec, StartsAProgramWhosePathAndWordsAreNotAscii)
{
    ProbeEnvironment probe(0);
    const std::wstring target = probe.folder / L"Prod\u00fcct-\u65e5\u672c.exe";
    ASSERT_TRUE(CopyFileW(ProgramPath(L"probe").c_str(), target.c_str(), FALSE));
    const std::wstring relauncher = ProgramPath(L"relauncher");

    EXPECT_EQ(0, RunWithCommandLine(relauncher, L"relauncher " + target + L" x Gr\u00fc\u00dfe \u65e5\u672c"));
    ASSERT_TRUE(WaitForFile(probe.output));

    ProbeReport report;
    ASSERT_TRUE(ReadProbeReport(probe.output, report));
    const std::string program = Platform::ToUtf8(target);
    EXPECT_EQ(program + " x Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac", report.commandLine);
    EXPECT_EQ((std::vector<std::string>{program, "x", "Gr\xc3\xbc\xc3\x9f" "e", "\xe6\x97\xa5\xe6\x9c\xac"}),
              report.words);
    // The copy is still in use while the probe ends; the folder goes with the probe's.
    for (int i = 0; i < 100 && !DeleteFileW(target.c_str()); ++i)
        Sleep(20);
}

TEST(Exec, ReturnsWhenTheProgramCannotBeStarted)
{
    ProbeEnvironment probe;
    const std::wstring relauncher = ProgramPath(L"relauncher");
    EXPECT_EQ(1, RunWithCommandLine(relauncher, L"relauncher " + (probe.folder / L"missing") + L" x"));
    EXPECT_FALSE(FileExists(probe.output));
}
}
