#pragma once

#include <string>
#include <vector>

namespace Korvane::Updater
{
struct CommandLineOptions
{
    std::string sku;
    std::string server;
    std::string affinity;
    // --log FILE, a developer's switch: the update log is appended to FILE.
    std::string logFile;
};

// Filled while the command line is parsed; read once when the process ends.
extern std::vector<std::string> relaunchArguments;
// Set at shutdown when the product is to be started again.
extern bool relaunchOnExit;

// Reads the process's command line. On a usage error prints the usage text and
// ends the process with exit code 1.
CommandLineOptions ParseCommandLine();

// The grammar over explicit words (the program name not included). Returns
// false on a usage error; relaunch words are appended to relaunchArgs.
bool ParseCommandLineWords(const std::vector<std::string>& words, CommandLineOptions& options,
                           std::vector<std::string>& relaunchArgs);

// Replaces the updater by the product named in relaunchArguments. Never
// returns: when the program cannot be started the process ends with exit code 1.
[[noreturn]] void Relaunch();
}
