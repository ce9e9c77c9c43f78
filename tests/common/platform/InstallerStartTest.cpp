// How installers are started and judged: the exit-code and start-error
// decisions as tables, the start loop driven by scripted failures, and a
// real start of a file that another descriptor still holds open for writing.
#include "common/platform/InstallerExitCode.h"
#include "common/platform/InstallerStarter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

using namespace Korvane::Platform;
namespace fs = boost::filesystem;

namespace
{
TEST(InstallerStart, ExitCodesAreJudgedByWhatRan)
{
    const struct
    {
        InstallerKind kind;
        int code;
        bool complete;
        bool restartNeeded;
        std::string meaning; // a part of it; empty: none
    } cases[] = {
        {InstallerKind::Program, 0, true, false, ""},
        {InstallerKind::Program, 5, false, false, "Inno Setup installer: the user cancelled during"},
        {InstallerKind::Program, 2, false, false, "cancelled before the installation started"},
        {InstallerKind::Program, 8, false, false, "until the system is restarted"},
        // A program's restart request is not an MSI one: not complete.
        {InstallerKind::Program, 3010, false, false, ""},
        {InstallerKind::Program, 9, false, false, ""},
        {InstallerKind::Program, -1, false, false, ""},
        {InstallerKind::MsiPackage, 0, true, false, ""},
        {InstallerKind::MsiPackage, 3010, true, true, "restart is required"},
        {InstallerKind::MsiPackage, 1641, true, true, "started a restart"},
        {InstallerKind::MsiPackage, 1603, false, false, "fatal error"},
        {InstallerKind::MsiPackage, 1602, false, false, "cancelled"},
        // Inno Setup's small codes mean nothing from msiexec.
        {InstallerKind::MsiPackage, 5, false, false, ""},
        {InstallerKind::MsiPackage, 1, false, false, ""},
        // Each maker's own codes.
        {InstallerKind::InnoSetup, 0, true, false, ""},
        {InstallerKind::InnoSetup, 5, false, false, "Inno Setup installer: the user cancelled during"},
        {InstallerKind::Nsis, 0, true, false, ""},
        {InstallerKind::Nsis, 1, false, false, "NSIS: the user cancelled"},
        {InstallerKind::Nsis, 2, false, false, "NSIS: the installation was aborted by the installer's script"},
        {InstallerKind::Nsis, 5, false, false, ""},
        {InstallerKind::Nsis, 3010, false, false, ""},
        {InstallerKind::WixBurn, 0, true, false, ""},
        {InstallerKind::WixBurn, 3010, true, true, "restart is required"},
        {InstallerKind::WixBurn, 1641, true, true, "started a restart"},
        {InstallerKind::WixBurn, 1602, false, false, "cancelled"},
        {InstallerKind::WixBurn, 2, false, false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.code) + " kind " + std::to_string(static_cast<int>(c.kind)));
        const ExitVerdict verdict = JudgeExitCode(c.kind, c.code);
        EXPECT_EQ(verdict.complete, c.complete);
        EXPECT_EQ(verdict.restartNeeded, c.restartNeeded);
        if (c.meaning.empty())
        {
            EXPECT_EQ(verdict.meaning, "");
        }
        else
        {
            EXPECT_NE(verdict.meaning.find(c.meaning), std::string::npos) << verdict.meaning;
        }
    }
}

TEST(InstallerStart, WhatFollowsAFailedStart)
{
    const struct
    {
        StartFailure failure;
        int failedAttempts;
        bool elevated;
        NextStart next;
    } cases[] = {
        {StartFailure::FileInUse, 1, false, NextStart::AgainAfterPause},
        {StartFailure::FileInUse, InUseAttempts - 1, false, NextStart::AgainAfterPause},
        {StartFailure::FileInUse, InUseAttempts, false, NextStart::GiveUp},
        // Held while the elevated start opens it: the elevated start is tried again.
        {StartFailure::FileInUse, 2, true, NextStart::AgainAfterPause},
        {StartFailure::ElevationRequired, 1, false, NextStart::Elevated},
        {StartFailure::ElevationRequired, 3, false, NextStart::Elevated},
        {StartFailure::ElevationRequired, 2, true, NextStart::GiveUp},
        {StartFailure::Cancelled, 2, true, NextStart::GiveUp},
        {StartFailure::Other, 1, false, NextStart::GiveUp},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecideNextStart(c.failure, c.failedAttempts, c.elevated), c.next)
            << static_cast<int>(c.failure) << " after " << c.failedAttempts << (c.elevated ? " elevated" : "");
    // About 10 s of tries.
    EXPECT_EQ((InUseAttempts - 1) * StartRetryPause, std::chrono::seconds(10));

    EXPECT_EQ(ClassifyStartError(ETXTBSY), StartFailure::FileInUse);
    EXPECT_EQ(ClassifyStartError(ENOENT), StartFailure::Other);
    EXPECT_EQ(ClassifyStartError(EACCES), StartFailure::Other);
}

// Plays a script of attempts and records what was asked of it.
class ScriptedStarter : public InstallerStarter
{
public:
    explicit ScriptedStarter(std::deque<StartAttempt> script) : script(std::move(script)) {}

    StartAttempt Start(const InstallerCommand&) override { return Next('d'); }
    StartAttempt StartElevated(const InstallerCommand&) override { return Next('e'); }
    void Pause(std::chrono::milliseconds duration) override
    {
        EXPECT_EQ(duration, StartRetryPause);
        calls += 'p';
    }

    std::string calls;

private:
    StartAttempt Next(char call)
    {
        calls += call;
        if (script.empty())
        {
            ADD_FAILURE() << "started more often than scripted: " << calls;
            return Failed(StartFailure::Other);
        }
        StartAttempt attempt = script.front();
        script.pop_front();
        return attempt;
    }

public:
    static StartAttempt Failed(StartFailure failure, unsigned long error = 1)
    {
        StartAttempt attempt;
        attempt.failure = failure;
        attempt.systemError = error;
        return attempt;
    }
    static StartAttempt Ended(int code)
    {
        StartAttempt attempt;
        attempt.started = true;
        attempt.exitCode = code;
        return attempt;
    }

private:
    std::deque<StartAttempt> script;
};

TEST(InstallerStart, RunRetriesAFileInUseAndElevatesWhenAsked)
{
    using S = ScriptedStarter;
    const StartAttempt inUse = S::Failed(StartFailure::FileInUse, 32);
    const struct
    {
        const char* name;
        std::deque<StartAttempt> script;
        std::string calls; // d: direct start, e: elevated start, p: pause
        bool started;
        int exitCode;
        bool elevated;
        std::string logged; // a part of an error or warning line
    } cases[] = {
        {"started at once", {S::Ended(7)}, "d", true, 7, false, ""},
        {"held twice", {inUse, inUse, S::Ended(0)}, "dpdpd", true, 0, false, "trying again in 2 s"},
        {"held throughout", std::deque<StartAttempt>(InUseAttempts, inUse), "dpdpdpdpdpd", false, -1, false,
         "stayed in use by another program (error 32) after 6 starts"},
        {"needs rights", {S::Failed(StartFailure::ElevationRequired, 740), S::Ended(3010)}, "de", true, 3010, true,
         ""},
        {"prompt declined", {S::Failed(StartFailure::ElevationRequired, 740), S::Failed(StartFailure::Cancelled, 1223)},
         "de", false, -1, true, "prompt for the installer was declined"},
        {"held, then needs rights, then held",
         {inUse, S::Failed(StartFailure::ElevationRequired, 740), inUse, S::Ended(0)}, "dpdepe", true, 0, true, ""},
        {"elevated and still asking", {S::Failed(StartFailure::ElevationRequired), S::Failed(StartFailure::ElevationRequired, 740)},
         "de", false, -1, true, "could not be started elevated (error 740)"},
        {"cannot start", {S::Failed(StartFailure::Other, 2)}, "d", false, -1, false, "could not be started (error 2)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Korvane::Test::LogCapture capture({"install"});
        ScriptedStarter starter(c.script);
        const InstallerRun run = starter.Run({});
        EXPECT_EQ(starter.calls, c.calls);
        EXPECT_EQ(run.started, c.started);
        if (c.started)
        {
            EXPECT_EQ(run.exitCode, c.exitCode);
        }
        EXPECT_EQ(run.elevated, c.elevated);
        EXPECT_EQ(run.attempts, static_cast<int>(c.script.size()));
        if (!c.logged.empty())
        {
            const std::vector<std::string> messages = capture.Messages("install");
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                    [&](const std::string& m) { return m.find(c.logged) != std::string::npos; }))
                << c.logged;
        }
    }
}

// A file still open for writing cannot be executed (ETXTBSY): the real start
// fails, the pause lets go of the file, and the next start runs it.
TEST(InstallerStart, ProgramHeldOpenIsStartedOnceLetGo)
{
    Korvane::Test::TempDir dir;
    const fs::path program = dir / "setup";
    fs::copy_file("/bin/sh", program);
    fs::permissions(program, fs::owner_all);

    class ReleasingStarter : public InstallerStarter
    {
    public:
        int held = -1;
        int pauses = 0;
        void Pause(std::chrono::milliseconds) override
        {
            ++pauses;
            close(held);
            held = -1;
        }
    } starter;
    starter.held = open(program.c_str(), O_WRONLY);
    ASSERT_GE(starter.held, 0);

    InstallerCommand command;
    command.program = program.wstring();
    command.words = {L"setup", L"-c", L"exit 4"};
    const InstallerRun run = starter.Run(command);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.attempts, 2);
    EXPECT_EQ(starter.pauses, 1);
    if (starter.held >= 0)
        close(starter.held);
}
}
