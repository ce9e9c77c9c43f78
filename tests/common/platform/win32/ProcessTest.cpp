// Starting programs with the C runtime: spawn-and-wait with the child's exit
// code, and the exec that replaces the current process (the relaunch).
#include "common/platform/Process.h"
#include "Win32TestSupport.h"

#include <gtest/gtest.h>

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

// -1 is a real exit code here, not the runtime's failure value.
INSTANTIATE_TEST_SUITE_P(Codes, SpawnExitCode, testing::Values(0, 7, 255, 70000, -1));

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

TEST(Spawn, MissingProgramFailsAndLeavesTheExitCode)
{
    ScratchFolder folder;
    const std::string program = Narrow(folder / L"missing.exe");
    int exitCode = 42;
    EXPECT_FALSE(Platform::SpawnAndWait(program, {program}, exitCode));
    EXPECT_EQ(42, exitCode);
}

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

TEST(Exec, ReturnsWhenTheProgramCannotBeStarted)
{
    ProbeEnvironment probe;
    const std::wstring relauncher = ProgramPath(L"relauncher");
    EXPECT_EQ(1, RunWithCommandLine(relauncher, L"relauncher " + (probe.folder / L"missing") + L" x"));
    EXPECT_FALSE(FileExists(probe.output));
}
}
