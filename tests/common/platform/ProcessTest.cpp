#include "common/platform/CommandLineWords.h"
#include "common/platform/Process.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

using namespace Korvane::Platform;

namespace
{
// Runs ExecReplace in a forked child with its standard output sent to
// outputFile; returns the child's exit code, or 200 when ExecReplace returned.
int ExecInChild(const std::string& program, const std::vector<std::string>& arguments, const std::string& outputFile)
{
    const pid_t child = fork();
    if (child == 0)
    {
        const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
            _exit(201);
        ExecReplace(program, arguments);
        _exit(200);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
}

TEST(Process, SpawnAndWaitReportsExitCode)
{
    const struct
    {
        const char* name;
        std::vector<std::string> arguments;
        int expected;
    } cases[] = {
        {"exit code", {"sh", "-c", "exit 3"}, 3},
        {"success", {"sh", "-c", "exit 0"}, 0},
        {"killed by a signal", {"sh", "-c", "kill -9 $$"}, 128 + 9},
        // Arguments arrive as given: with spaces, empty, and unquoted.
        {"arguments as given", {"sh", "-c", "test \"$0\" = 'a b' && test -z \"$1\" && test \"$2\" = '\"q\"'", "a b", "", "\"q\""}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int exitCode = -100;
        ASSERT_TRUE(SpawnAndWait("/bin/sh", c.arguments, exitCode));
        EXPECT_EQ(exitCode, c.expected);
    }
}

TEST(Process, SpawnFailsForMissingProgram)
{
    Korvane::Test::TempDir dir;
    const std::string notExecutable = dir.WriteFile("data.txt", "plain text").string();
    for (const std::string& program : {(dir / "missing").string(), notExecutable, dir.path().string()})
    {
        int exitCode = -100;
        EXPECT_FALSE(SpawnAndWait(program, {program}, exitCode)) << program;
        EXPECT_EQ(exitCode, -100);
    }
}

TEST(Process, ExecReplaceRunsProgramWithItsWords)
{
    Korvane::Test::TempDir dir;
    const std::string output = (dir / "out.txt").string();
    const std::string program = Korvane::Test::TestBinDir() + "/print_words";
    const std::vector<std::string> words = {"\"first word\"", "--product-sku", "", "Grüße 日本", "a\tb"};
    ASSERT_EQ(ExecInChild(program, words, output), 0);
    EXPECT_EQ(Lines(Korvane::Test::ReadFile(output)), words);
}

TEST(Process, ExecReplaceReturnsWhenProgramCannotStart)
{
    Korvane::Test::TempDir dir;
    EXPECT_EQ(ExecInChild((dir / "missing").string(), {"missing"}, (dir / "out.txt").string()), 200);
}

TEST(Process, CommandLineWordsWithoutProcComeFromTheArgumentVector)
{
    // print_words started, in a mount namespace of its own, with an empty
    // file in place of its /proc/PID/cmdline (the shell's process becomes it).
    Korvane::Test::TempDir dir;
    const std::string output = (dir / "out.txt").string();
    const std::string program = Korvane::Test::TestBinDir() + "/print_words";
    const std::vector<std::string> words = {program, "--product-sku", "", "two words"};
    std::vector<std::string> arguments = {"unshare", "--mount", "--map-root-user", "sh", "-c",
                                          "mount --bind /dev/null /proc/$$/cmdline && exec \"$0\" \"$@\""};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const int exitCode = ExecInChild("/usr/bin/unshare", arguments, output);
    if (exitCode != 0)
        GTEST_SKIP() << "no mount namespace here (unshare exit code " << exitCode << ")";
    EXPECT_EQ(Lines(Korvane::Test::ReadFile(output)), words);
}

TEST(Process, CommandLineWordsOfThisProcess)
{
    const std::vector<std::string> words = CommandLineWords();
    ASSERT_FALSE(words.empty());
    EXPECT_NE(words.front().find("ProcessTest"), std::string::npos);
}

// Descriptors the updater holds without close-on-exec (as the toolkit's
// socket pair was) reach neither an installer nor the relaunched product.
TEST(Process, StartedProgramsInheritNoDescriptorsBeyondStandardError)
{
    Korvane::Test::TempDir dir;
    int pair[2] = {-1, -1};
    ASSERT_EQ(pipe(pair), 0);
    const int file = open((dir / "held.txt").string().c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    // Exit code 0 only when the started program still has none of the three.
    const std::string probe = "for fd in " + std::to_string(pair[0]) + " " + std::to_string(pair[1]) + " " +
                              std::to_string(file) + "; do test -e /proc/$$/fd/$fd && exit 0; done; exit 7";

    int exitCode = -100;
    ASSERT_TRUE(SpawnAndWait("/bin/sh", {"sh", "-c", probe}, exitCode));
    EXPECT_EQ(exitCode, 7) << "the installer inherited a descriptor";
    EXPECT_EQ(ExecInChild("/bin/sh", {"sh", "-c", probe}, (dir / "out.txt").string()), 7)
        << "the relaunched product inherited a descriptor";
    close(pair[0]);
    close(pair[1]);
    close(file);
}
