// Runs the updater's command-line parser on its own command line and prints
// what it found, one "name=value" line each, so tests can read it back.
// With KORVANE_PROBE_RELAUNCH set it then relaunches like the updater does.
#include "common/platform/CommandLineWords.h"
#include "updater/CommandLine.h"

#include <cstdio>
#include <cstdlib>

int main()
{
    using namespace Korvane::Updater;

    const CommandLineOptions options = ParseCommandLine();
    const std::vector<std::string> words = Korvane::Platform::CommandLineWords();

    std::printf("program=%s\n", words.empty() ? "" : words.front().c_str());
    std::printf("sku=%s\n", options.sku.c_str());
    std::printf("server=%s\n", options.server.c_str());
    std::printf("affinity=%s\n", options.affinity.c_str());
    std::printf("relaunch_count=%zu\n", relaunchArguments.size());
    for (const std::string& argument : relaunchArguments)
        std::printf("relaunch=%s\n", argument.c_str());
    std::fflush(stdout);

    if (std::getenv("KORVANE_PROBE_RELAUNCH") == nullptr)
        return 0;
    relaunchOnExit = true;
    if (relaunchOnExit && !relaunchArguments.empty())
        Relaunch();
    return 0;
}
