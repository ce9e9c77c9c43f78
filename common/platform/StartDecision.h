#pragma once

#include <chrono>

namespace Korvane::Platform
{
// Why an installer could not be started, as far as the next step cares.
enum class StartFailure
{
    // Another process (a virus scanner reading a fresh download) holds the file.
    FileInUse,
    // The program asks for administrator rights that this process lacks.
    ElevationRequired,
    // The user declined the administrator prompt.
    Cancelled,
    Other,
};

enum class NextStart
{
    AgainAfterPause,
    Elevated,
    GiveUp,
};

// A file in use is tried this many times in all, StartRetryPause apart:
// about 10 s, longer than a scanner takes over an installer.
constexpr int InUseAttempts = 6;
constexpr std::chrono::milliseconds StartRetryPause{2000};

// What follows a failed start. failedAttempts counts the failed starts so far,
// this one included; elevated tells whether this one was the elevated start.
NextStart DecideNextStart(StartFailure failure, int failedAttempts, bool elevated);

// The system's error number of a failed start (Windows: GetLastError; POSIX:
// errno) as a StartFailure.
StartFailure ClassifyStartError(unsigned long systemError);
}
