#include "updater/CommandLine.h"

#include "tests/support/BuildPaths.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Korvane::Updater::CommandLineOptions;
using Korvane::Updater::ParseCommandLineWords;

const std::string kUsage =
    "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
    "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Korvane/My Product.app\" "
    "myarg1 myarg2\n";

const std::string kProbe = Korvane::Test::TestBinDir() + "/cmdline_probe";

// ---------------------------------------------------------------- grammar

struct GrammarCase
{
    const char* name;
    std::vector<std::string> words;
    bool ok;
    std::string sku;
    std::string server;
    std::string affinity;
    std::vector<std::string> relaunch;
    std::string logFile = "";
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const GrammarCase& c, std::ostream* out)
{
    *out << c.name << " " << testing::PrintToString(c.words);
}

class CommandLineGrammar : public testing::TestWithParam<GrammarCase>
{
};

TEST_P(CommandLineGrammar, ParsesWords)
{
    const GrammarCase& c = GetParam();
    CommandLineOptions options;
    std::vector<std::string> relaunch;
    EXPECT_EQ(c.ok, ParseCommandLineWords(c.words, options, relaunch));
    EXPECT_EQ(c.sku, options.sku);
    EXPECT_EQ(c.server, options.server);
    EXPECT_EQ(c.affinity, options.affinity);
    EXPECT_EQ(c.relaunch, relaunch);
    EXPECT_EQ(c.logFile, options.logFile);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineGrammar,
    testing::Values(
        GrammarCase{"NoWords", {}, false, "", "", "", {}},
        GrammarCase{"SkuOptionLast", {"--product-sku"}, false, "", "", "", {}},
        GrammarCase{"EmptySku", {"--product-sku", ""}, false, "", "", "", {}},
        GrammarCase{"ServerWithoutValue", {"--product-sku", "A", "--server"}, false, "A", "", "", {}},
        GrammarCase{"AffinityWithoutValue", {"--product-sku", "A", "--affinity"}, false, "A", "", "", {}},
        GrammarCase{"RepeatedOptionKeepsLast",
                    {"--server", "x", "--product-sku", "A", "--product-sku", "B"}, true, "B", "x", "", {}},
        GrammarCase{"UnknownWordsIgnored", {"foo", "--product-sku", "A", "bar"}, true, "A", "", "", {}},
        GrammarCase{"OptionWordAsValue", {"--product-sku", "--server"}, true, "--server", "", "", {}},
        GrammarCase{"OptionsAfterSeparatorAreRelaunchWords",
                    {"--", "x", "--product-sku", "A"}, false, "", "", "", {"x", "--product-sku", "A"}},
        GrammarCase{"EmptyRelaunchList", {"--product-sku", "A", "--"}, true, "A", "", "", {}},
        GrammarCase{"CaseSensitive", {"--Product-SKU", "A"}, false, "", "", "", {}},
        GrammarCase{"EqualsFormNotKnown", {"--product-sku=A"}, false, "", "", "", {}},
        GrammarCase{"EmptyAffinityAllowed", {"--product-sku", "A", "--affinity", ""}, true, "A", "", "", {}},
        GrammarCase{"LogFile", {"--log", "/tmp/u.log", "--product-sku", "A"}, true, "A", "", "", {}, "/tmp/u.log"},
        GrammarCase{"LogWithoutValue", {"--product-sku", "A", "--log"}, false, "A", "", "", {}},
        GrammarCase{"LogAfterSeparatorIsARelaunchWord",
                    {"--product-sku", "A", "--", "p", "--log", "x"}, true, "A", "", "", {"p", "--log", "x"}},
        GrammarCase{"Everything",
                    {"--affinity", "staging", "--product-sku", "A", "--server", "https://h:1/x", "--",
                     "\"/p q/app\"", "--server", "", "y"},
                    true, "A", "https://h:1/x", "staging", {"\"/p q/app\"", "--server", "", "y"}}),
    [](const testing::TestParamInfo<GrammarCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------- real processes

struct ChildResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the probe with the given words after its own path, capturing both
// output streams. relaunch adds KORVANE_PROBE_RELAUNCH to its environment.
ChildResult RunProbe(const std::vector<std::string>& words, bool relaunch)
{
    std::vector<std::string> argStore{kProbe};
    argStore.insert(argStore.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "KORVANE_PROBE_RELAUNCH=", 23) != 0)
            envStore.emplace_back(*e);
    if (relaunch)
        envStore.emplace_back("KORVANE_PROBE_RELAUNCH=1");
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addclose(&actions, outPipe[1]);
    posix_spawn_file_actions_addclose(&actions, errPipe[1]);

    pid_t pid = 0;
    const int spawnError = posix_spawn(&pid, kProbe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);

    ChildResult result;
    if (spawnError != 0)
    {
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("cannot start " + kProbe + ": " + std::strerror(spawnError));
    }

    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int openPipes = 2;
    while (openPipes > 0)
    {
        if (poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
            {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            }
            else if (n == 0 || errno != EINTR)
            {
                close(fds[i].fd);
                fds[i].fd = -1;
                --openPipes;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The probe's own report for the given parse, as it prints it.
std::string ProbeReport(const std::string& program, const std::string& sku, const std::string& server,
                        const std::string& affinity, const std::vector<std::string>& relaunch)
{
    std::ostringstream out;
    out << "program=" << program << "\nsku=" << sku << "\nserver=" << server << "\naffinity=" << affinity
        << "\nrelaunch_count=" << relaunch.size() << "\n";
    for (const std::string& a : relaunch)
        out << "relaunch=" << a << "\n";
    return out.str();
}

class CommandLineProcess : public testing::Test
{
protected:
    Korvane::Test::TempDir temp;
};

TEST_F(CommandLineProcess, UsageErrorsPrintUsageAndExitWithOne)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--product-sku"},
        {"--server", "x", "--product-sku", ""},
        {"--", "x", "--product-sku", "A"},
    };
    for (const auto& words : cases)
    {
        SCOPED_TRACE(testing::PrintToString(words));
        const ChildResult r = RunProbe(words, true);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ(kUsage, r.out);
        EXPECT_EQ("", r.err);
    }
}

TEST_F(CommandLineProcess, ParsesItsOwnCommandLine)
{
    const ChildResult r =
        RunProbe({"--server", "http://127.0.0.1:1", "--product-sku", "A", "--affinity", "beta", "--", "p", "two words"},
                 false);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(ProbeReport(kProbe, "A", "http://127.0.0.1:1", "beta", {"p", "two words"}), r.out);
}

TEST_F(CommandLineProcess, RelaunchReplacesProcessWithUnquotedProgram)
{
    // A script in a folder with a space, named with quotes the way callers do.
    const auto record = temp / "record.txt";
    const auto script = temp.WriteFile("my dir/record.sh", "#!/bin/sh\n"
                                                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                               record.string() + "'\nexit 7\n");
    boost::filesystem::permissions(script, boost::filesystem::owner_all);

    const std::string quoted = "\"" + script.string() + "\"";
    const std::vector<std::string> relaunch = {quoted, "one", "two words", "--product-sku", ""};
    std::vector<std::string> words = {"--product-sku", "A", "--"};
    words.insert(words.end(), relaunch.begin(), relaunch.end());

    const ChildResult r = RunProbe(words, true);
    EXPECT_EQ(7, r.exitCode) << "the script's exit code shows the probe was replaced";
    EXPECT_EQ(ProbeReport(kProbe, "A", "", "", relaunch), r.out);
    EXPECT_EQ("one\ntwo words\n--product-sku\n\n", Korvane::Test::ReadFile(record));
}

TEST_F(CommandLineProcess, RelaunchKeepsQuotesInFirstArgument)
{
    // The probe relaunches itself and reports the argv[0] it was given.
    const std::string quoted = "\"" + kProbe + "\"";
    const ChildResult r = RunProbe({"--product-sku", "A", "--", quoted, "--product-sku", "B"}, true);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(ProbeReport(kProbe, "A", "", "", {quoted, "--product-sku", "B"}) +
                  ProbeReport(quoted, "B", "", "", {}),
              r.out);
}

TEST_F(CommandLineProcess, UnstartableRelaunchExitsWithOneAndSaysWhy)
{
    const auto notExecutable = temp.WriteFile("plain.txt", "not a program\n");
    const std::vector<std::vector<std::string>> relaunchLists = {
        {(temp / "missing").string(), "x"},
        {"\"", "x"},
        {"\"" + notExecutable.string() + "\""},
    };
    for (const auto& relaunch : relaunchLists)
    {
        SCOPED_TRACE(testing::PrintToString(relaunch));
        std::vector<std::string> words = {"--product-sku", "A", "--"};
        words.insert(words.end(), relaunch.begin(), relaunch.end());
        const ChildResult r = RunProbe(words, true);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ(ProbeReport(kProbe, "A", "", "", relaunch), r.out);
        // One line on standard error.
        EXPECT_EQ(r.err.rfind("updater: cannot start the product ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(CommandLineProcess, EmptyRelaunchListStartsNothing)
{
    const ChildResult r = RunProbe({"--product-sku", "A", "--"}, true);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(ProbeReport(kProbe, "A", "", "", {}), r.out);
}
}
