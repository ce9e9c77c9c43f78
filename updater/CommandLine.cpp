#include "updater/CommandLine.h"

#include "common/platform/CommandLineWords.h"
#include "common/platform/Process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace Korvane::Updater
{
std::vector<std::string> relaunchArguments;
bool relaunchOnExit = false;

namespace
{
enum class ParseState
{
    ExpectOption,
    ExpectSku,
    ExpectServer,
    ExpectAffinity,
    ExpectLog,
    Collecting,
};

[[noreturn]] void UsageError()
{
    std::cout << "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] "
                 "[-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
              << "Example: updater --product-sku myproduct --affinity staging -- "
                 "\"/Application/Korvane/My Product.app\" myarg1 myarg2\n";
    std::cout.flush();
    std::exit(1);
}
}

bool ParseCommandLineWords(const std::vector<std::string>& words, CommandLineOptions& options,
                           std::vector<std::string>& relaunchArgs)
{
    ParseState state = ParseState::ExpectOption;
    for (const std::string& word : words)
    {
        switch (state)
        {
        case ParseState::ExpectOption:
            if (word == "--product-sku")
                state = ParseState::ExpectSku;
            else if (word == "--server")
                state = ParseState::ExpectServer;
            else if (word == "--affinity")
                state = ParseState::ExpectAffinity;
            else if (word == "--log")
                state = ParseState::ExpectLog;
            else if (word == "--")
                state = ParseState::Collecting;
            // Unknown words are ignored on purpose: callers may pass more than we use.
            break;
        case ParseState::ExpectSku:
            options.sku = word;
            state = ParseState::ExpectOption;
            break;
        case ParseState::ExpectServer:
            options.server = word;
            state = ParseState::ExpectOption;
            break;
        case ParseState::ExpectAffinity:
            options.affinity = word;
            state = ParseState::ExpectOption;
            break;
        case ParseState::ExpectLog:
            options.logFile = word;
            state = ParseState::ExpectOption;
            break;
        case ParseState::Collecting:
            relaunchArgs.push_back(word);
            break;
        }
    }

    const bool optionWithoutValue = state == ParseState::ExpectSku || state == ParseState::ExpectServer ||
                                    state == ParseState::ExpectAffinity || state == ParseState::ExpectLog;
    return !optionWithoutValue && !options.sku.empty();
}

CommandLineOptions ParseCommandLine()
{
    std::vector<std::string> words = Platform::CommandLineWords();
    if (!words.empty())
        words.erase(words.begin());

    CommandLineOptions options;
    if (!ParseCommandLineWords(words, options, relaunchArguments))
        UsageError();
    return options;
}

void Relaunch()
{
    if (relaunchArguments.empty())
        std::exit(1);

    // The caller quotes a path with spaces itself; the quotes belong to the
    // command line, not to the file name.
    std::string program = relaunchArguments.front();
    if (!program.empty() && program.front() == '"')
        program.erase(0, 1);
    if (!program.empty() && program.back() == '"')
        program.pop_back();

    // Anything still buffered would be lost with the process image.
    std::fflush(nullptr);
    Platform::ExecReplace(program, relaunchArguments);
    const int error = errno;
    std::cerr << "updater: cannot start the product " << program << ": " << std::strerror(error) << std::endl;
    std::exit(1);
}
}
