// scripts/stage.sh: SIGTERM to a script that runs stages ends each running
// stage whole, what it started in the background included, in the script's
// foreground and in a background part of it alike.
#include "tests/support/BuildPaths.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

namespace
{
// Whether the process exists and has not ended (an ended child not yet
// reaped is a zombie).
bool Running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

std::vector<pid_t> Pids(const std::string& text)
{
    std::vector<pid_t> pids;
    std::istringstream in(text);
    for (pid_t pid = 0; in >> pid;)
        pids.push_back(pid);
    return pids;
}
} // namespace

TEST(StageScript, SigtermEndsTheRunningStagesWithEverythingTheyStarted)
{
    TempDir dir;
    const std::string pids = (dir / "pids").string();
    // Each stage leaves a sleeper in the background and waits in another.
    const std::string sleepers =
        "sleep 300 & echo \\$! >> '" + pids + "'; sleep 300 & echo \\$! >> '" + pids + "'; wait";
    dir.WriteFile("run.sh", "set -euo pipefail\n"
                            "source '" + SourceDir() + "/scripts/stage.sh'\n"
                            "background() { stage inner bash -c \"" + sleepers + "\"; }\n"
                            "set -m\n"
                            "background </dev/null &\n"
                            "part=$!\n"
                            "set +m\n"
                            "trap 'kill -- \"-$part\" 2>/dev/null || true' EXIT\n"
                            "stage outer bash -c \"" + sleepers + "\"\n");
    ChildProcess::Options options;
    options.environment = ChildProcess::InheritedEnvironment();
    options.standardOutput = (dir / "out").string();
    options.standardError = (dir / "err").string();
    ChildProcess script("/bin/bash", {"bash", (dir / "run.sh").string()}, options);
    const auto recorded = [&] { return fs::exists(pids) ? Pids(ReadFile(pids)) : std::vector<pid_t>(); };
    // Whatever happens, no sleeper outlives the test.
    struct Reaper
    {
        std::function<std::vector<pid_t>()> pids;
        ~Reaper()
        {
            for (const pid_t pid : pids())
                ::kill(pid, SIGKILL);
        }
    } reaper{recorded};

    ASSERT_TRUE(WaitFor([&] { return recorded().size() == 4 || script.HasExited(); }, std::chrono::seconds(30)));
    ASSERT_FALSE(script.HasExited()) << ReadFile(dir / "err");
    const std::vector<pid_t> started = recorded();
    for (const pid_t pid : started)
        ASSERT_TRUE(Running(pid)) << pid;

    script.Signal(SIGTERM);
    EXPECT_EQ(script.WaitForExit(std::chrono::seconds(30)), std::optional<int>(143)) << ReadFile(dir / "err");
    for (const pid_t pid : started)
        EXPECT_TRUE(WaitFor([&] { return !Running(pid); }, std::chrono::seconds(10))) << pid << " outlived its stage";
}
