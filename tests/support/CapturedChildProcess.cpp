#include "tests/support/CapturedChildProcess.h"

#include "tests/support/WaitFor.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Korvane::Test
{
CapturedChildProcess::CapturedChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
    {
        const std::string variable = *entry;
        if (environment.count(variable.substr(0, variable.find('='))) == 0)
            variables.push_back(variable);
    }
    for (const auto& [name, value] : environment)
        variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(&variable[0]);
    envp.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (result != 0)
    {
        ::close(pipeEnds[0]);
        throw std::runtime_error("cannot start " + program);
    }
    const int readEnd = pipeEnds[0];
    reader = std::thread([this, readEnd] { Read(readEnd); });
}

CapturedChildProcess::~CapturedChildProcess()
{
    if (!reaped)
    {
        ::kill(pid, SIGKILL);
        Wait();
    }
    if (reader.joinable())
        reader.join();
}

void CapturedChildProcess::Read(int fd)
{
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        std::lock_guard<std::mutex> lock(guard);
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(guard);
    outputClosed = true;
}

std::string CapturedChildProcess::Output() const
{
    std::lock_guard<std::mutex> lock(guard);
    return output;
}

bool CapturedChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    bool found = false;
    WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(guard);
            found = output.find(text) != std::string::npos;
            return found || outputClosed;
        },
        timeout);
    return found;
}

void CapturedChildProcess::Signal(int signal) const
{
    if (!reaped)
        ::kill(pid, signal);
}

int CapturedChildProcess::Wait()
{
    if (reaped)
        return exitCode;
    int status = 0;
    pid_t waited = 0;
    do
        waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    reaped = true;
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    if (reader.joinable())
        reader.join();
    return exitCode;
}

bool CapturedChildProcess::Running()
{
    if (reaped)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid)
        return true;
    reaped = true;
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return false;
}

std::pair<int, std::string> CapturedChildProcess::Run(const std::string& program, const std::vector<std::string>& arguments,
                                              const std::map<std::string, std::string>& environment)
{
    CapturedChildProcess child(program, arguments, environment);
    const int code = child.Wait();
    return {code, child.Output()};
}
} // namespace Korvane::Test
