#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Korvane::Test
{
// A program started as a child of the test with its own argument vector and
// environment, its standard output and error sent to files (or inherited when
// empty), and every other descriptor of the test closed in the child. The
// destructor kills and reaps a child that is still running.
class ChildProcess
{
public:
    struct Options
    {
        std::vector<std::string> environment; // "NAME=value" entries, the whole environment
        std::string standardOutput;           // file to write, empty to inherit
        std::string standardError;            // file to write, empty to inherit
        // A descriptor of the test handed to the child as its descriptor 3.
        int descriptor3 = -1;
    };

    // Starts program (a path, or a name looked up in PATH) with arguments
    // (argv[0] included); throws std::runtime_error when it cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid; }
    // The exit code (128 + signal number when a signal ended it), or nothing
    // when the child is still running after timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    // True once the child has ended (it is reaped then).
    bool HasExited();
    void Signal(int signalNumber);
    // The child's peak resident memory in KiB, once it has ended.
    std::optional<long> PeakResidentKiB() const { return peakResidentKiB; }

    // Runs a program to its end and returns its standard output; throws
    // std::runtime_error when it fails to start, ends with another code than
    // 0 or outlives timeout.
    static std::string Run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // The test's own environment entries that a child should keep (PATH and
    // the sanitizer options).
    static std::vector<std::string> InheritedEnvironment();

private:
    pid_t pid = -1;
    std::optional<int> exitCode;
    std::optional<long> peakResidentKiB;
};
}
