#pragma once

#include "common/platform/StartDecision.h"

#include <chrono>
#include <string>
#include <vector>

namespace Korvane::Platform
{
// What is started: the file, and the words of its command line, its own
// first, joined by single spaces as given (callers quote what must stay one
// word). POSIX passes the words as the argument vector.
struct InstallerCommand
{
    std::wstring program;
    std::vector<std::wstring> words;
};

// One start and the wait for its end.
struct StartAttempt
{
    bool started = false;
    int exitCode = -1;
    // When not started: the system's error number and what it means here.
    unsigned long systemError = 0;
    StartFailure failure = StartFailure::Other;
};

// The outcome of Run: the last attempt, and how it was reached.
struct InstallerRun : StartAttempt
{
    bool elevated = false;
    int attempts = 0;
};

// Starts installers and waits for them: again while the file is in use, and
// with administrator rights when the program asks for them. The starts and
// the pause are virtual, so that a test can put a failure of its choosing in
// front of the real ones.
class InstallerStarter
{
public:
    virtual ~InstallerStarter() = default;

    // Blocks the calling thread until the installer has ended or the starts
    // have given up (up to InUseAttempts starts, StartRetryPause apart).
    InstallerRun Run(const InstallerCommand& command);

    // The direct start (Windows: CreateProcessW; the program inherits the
    // working folder and environment).
    virtual StartAttempt Start(const InstallerCommand& command);
    // The start with administrator rights (Windows: ShellExecuteExW with
    // "runas", the same words after the program's own); POSIX cannot.
    virtual StartAttempt StartElevated(const InstallerCommand& command);
    virtual void Pause(std::chrono::milliseconds duration);
};
}
