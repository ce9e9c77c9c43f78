#include "tests/support/ChildProcess.h"

#include "tests/support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Korvane::Test
{
namespace
{
std::vector<char*> NullTerminated(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const Options& options)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int openFlags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!options.standardOutput.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.standardOutput.c_str(), openFlags, 0644);
    if (!options.standardError.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.standardError.c_str(), openFlags, 0644);
    int firstClosed = 3;
    if (options.descriptor3 >= 0)
    {
        posix_spawn_file_actions_adddup2(&actions, options.descriptor3, 3);
        firstClosed = 4;
    }
    // Listening and connected sockets of the test's servers stay with the test.
    posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);

    std::vector<char*> argv = NullTerminated(arguments);
    std::vector<char*> envp = NullTerminated(options.environment);
    const bool searchPath = program.find('/') == std::string::npos;
    const int error = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
                                 : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess()
{
    if (HasExited())
        return;
    kill(pid, SIGKILL);
    WaitForExit(std::chrono::seconds(60));
}

bool ChildProcess::HasExited()
{
    if (exitCode)
        return true;
    int status = 0;
    struct rusage usage = {};
    const pid_t waited = wait4(pid, &status, WNOHANG, &usage);
    if (waited == pid)
    {
        exitCode = ExitCodeOf(status);
        peakResidentKiB = usage.ru_maxrss;
    }
    else if (waited < 0 && errno == ECHILD)
        exitCode = -1;
    return exitCode.has_value();
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!HasExited() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return exitCode;
}

void ChildProcess::Signal(int signalNumber)
{
    if (!HasExited())
        kill(pid, signalNumber);
}

std::string ChildProcess::Run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                              std::chrono::milliseconds timeout)
{
    TempDir dir;
    Options options;
    options.environment = environment;
    options.standardOutput = (dir / "stdout").string();
    options.standardError = (dir / "stderr").string();
    ChildProcess child(arguments.at(0), arguments, options);
    const std::optional<int> code = child.WaitForExit(timeout);
    if (!code)
        throw std::runtime_error(Joined(arguments) + " did not end in time");
    if (*code != 0)
        throw std::runtime_error(Joined(arguments) + " ended with " + std::to_string(*code) + ": " +
                                 ReadFile(dir / "stderr"));
    return ReadFile(dir / "stdout");
}

std::vector<std::string> ChildProcess::InheritedEnvironment()
{
    std::vector<std::string> kept;
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            kept.push_back(std::string(name) + "=" + value);
    return kept;
}
}
