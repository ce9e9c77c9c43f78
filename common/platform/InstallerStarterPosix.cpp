#include "common/platform/InstallerStarter.h"

#include "common/platform/ChildExitPosix.h"
#include "common/platform/TextConversion.h"

#include <cerrno>
#include <spawn.h>

extern char** environ;

namespace Korvane::Platform
{
StartAttempt InstallerStarter::Start(const InstallerCommand& command)
{
    std::vector<std::string> words;
    words.reserve(command.words.size());
    for (const std::wstring& word : command.words)
        words.push_back(ToSystemCodePage(word));
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    StartAttempt attempt;
    // The installer gets standard input, output and error and nothing else of ours.
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    pid_t child = 0;
    if (error == 0)
    {
        error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (error == 0)
            error = posix_spawn(&child, ToSystemCodePage(command.program).c_str(), &actions, nullptr, argv.data(),
                                environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    if (error != 0)
    {
        attempt.systemError = static_cast<unsigned long>(error);
        attempt.failure = ClassifyStartError(attempt.systemError);
        return attempt;
    }
    attempt.started = WaitForChildExit(child, attempt.exitCode);
    if (!attempt.started)
        attempt.systemError = static_cast<unsigned long>(errno);
    return attempt;
}

StartAttempt InstallerStarter::StartElevated(const InstallerCommand&)
{
    StartAttempt attempt;
    attempt.systemError = static_cast<unsigned long>(ENOTSUP);
    return attempt;
}
}
