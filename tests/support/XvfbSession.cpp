#include "tests/support/XvfbSession.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>

#include <poll.h>
#include <unistd.h>

namespace Korvane::Test
{
namespace
{
const char* const Xvfb = "/usr/bin/Xvfb";
// util-linux's setpriv: the server gets a parent-death signal, so that a
// crashed suite leaves no server behind.
const char* const Setpriv = "/usr/bin/setpriv";

// Reads what Xvfb writes to its -displayfd descriptor: the display number and
// a line end, written once it accepts connections. Empty on time-out or when
// the server ends first.
std::string ReadDisplayNumber(int descriptor, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string text;
    while (text.find('\n') == std::string::npos)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd ready{descriptor, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return {};
        char buffer[32];
        const ssize_t n = read(descriptor, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        text.append(buffer, static_cast<size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}
}

bool XvfbSession::Installed()
{
    return access(Xvfb, X_OK) == 0;
}

std::string XvfbSession::UpdaterUnavailable(const std::string& updater)
{
    if (access(updater.c_str(), X_OK) != 0)
        return "the updater is not built (KORVANE_BUILD_GUI=OFF)";
    if (!Installed())
        return "Xvfb is not installed (scripts/install-deps.sh installs it)";
    return "";
}

XvfbSession::XvfbSession()
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("cannot make a pipe for Xvfb");
    ChildProcess::Options options;
    options.environment = ChildProcess::InheritedEnvironment();
    options.descriptor3 = pipeEnds[1];
    try
    {
        // -displayfd picks a free display itself, so parallel tests never collide.
        const std::string screen = std::to_string(Width) + "x" + std::to_string(Height) + "x24";
        std::vector<std::string> arguments{Xvfb,  "-displayfd", "3",  "-screen", "0",
                                           screen, "-nolisten",  "tcp", "-noreset"};
        if (access(Setpriv, X_OK) == 0)
            arguments.insert(arguments.begin(), {Setpriv, "--pdeathsig", "TERM"});
        server = std::make_unique<ChildProcess>(arguments.front(), arguments, options);
    }
    catch (...)
    {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        throw;
    }
    close(pipeEnds[1]);
    const std::string number = ReadDisplayNumber(pipeEnds[0], std::chrono::seconds(60));
    close(pipeEnds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not report a display");
    display = ":" + number;
}

XvfbSession::~XvfbSession()
{
    server->Signal(SIGTERM);
    if (!server->WaitForExit(std::chrono::seconds(30)))
        server->Signal(SIGKILL);
}
}
