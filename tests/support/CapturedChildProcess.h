#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::Test
{
// A real child process whose standard output and error are collected (merged)
// by a reader thread, so a chatty child never blocks on a full pipe.
//
//   CapturedChildProcess server(TestBinDir() + "/resources-server", {"--port", "0"});
//   ASSERT_TRUE(server.WaitForOutput("listening on"));
//   server.Signal(SIGTERM);
//   EXPECT_EQ(server.Wait(), 0);
class CapturedChildProcess
{
public:
    CapturedChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {});
    // Kills the child if it still runs.
    ~CapturedChildProcess();
    CapturedChildProcess(const CapturedChildProcess&) = delete;
    CapturedChildProcess& operator=(const CapturedChildProcess&) = delete;

    int Pid() const { return pid; }
    std::string Output() const;
    // Waits until the output contains text; false on time-out or when the
    // child ended without writing it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    void Signal(int signal) const;
    // The exit code, or 128 + the signal that ended the child.
    int Wait();
    bool Running();

    // Runs a program to its end: exit code and merged output.
    static std::pair<int, std::string> Run(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::map<std::string, std::string>& environment = {});

private:
    void Read(int fd);

    int pid = -1;
    int exitCode = -1;
    bool reaped = false;
    mutable std::mutex guard;
    std::string output;
    bool outputClosed = false;
    std::thread reader;
};
} // namespace Korvane::Test
