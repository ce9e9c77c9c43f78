// Installer starts on Windows: the system's errors of a failed start, the
// elevated start that follows an (injected) ERROR_ELEVATION_REQUIRED, and a
// file that another handle holds without sharing.
#include "common/platform/InstallerStarter.h"
#include "common/platform/SystemProgram.h"
#include "Win32TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace Korvane;
using namespace Korvane::Platform;
using namespace Korvane::Test;

namespace
{
TEST(InstallerStart, SystemErrorsOfAFailedStart)
{
    const struct
    {
        DWORD error;
        StartFailure failure;
    } cases[] = {
        {ERROR_SHARING_VIOLATION, StartFailure::FileInUse},
        {ERROR_LOCK_VIOLATION, StartFailure::FileInUse},
        {740, StartFailure::ElevationRequired}, // ERROR_ELEVATION_REQUIRED
        {ERROR_CANCELLED, StartFailure::Cancelled},
        {ERROR_FILE_NOT_FOUND, StartFailure::Other},
        {ERROR_ACCESS_DENIED, StartFailure::Other},
        {ERROR_BAD_EXE_FORMAT, StartFailure::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyStartError(c.error), c.failure) << c.error;
}

// The real starts, each behind a queue of failures to report first; the
// pause waits for nothing and runs onPause.
class InjectingStarter : public InstallerStarter
{
public:
    StartAttempt Start(const InstallerCommand& command) override
    {
        calls += 'd';
        return Next(direct, command, false);
    }
    StartAttempt StartElevated(const InstallerCommand& command) override
    {
        calls += 'e';
        return Next(elevated, command, true);
    }
    void Pause(std::chrono::milliseconds) override
    {
        calls += 'p';
        if (onPause)
            onPause();
    }

    std::deque<DWORD> direct;
    std::deque<DWORD> elevated;
    std::function<void()> onPause;
    std::string calls;
    std::vector<unsigned long> errors; // of the real starts that failed

private:
    StartAttempt Next(std::deque<DWORD>& injected, const InstallerCommand& command, bool asAdministrator)
    {
        if (!injected.empty())
        {
            StartAttempt attempt;
            attempt.systemError = injected.front();
            attempt.failure = ClassifyStartError(attempt.systemError);
            injected.pop_front();
            return attempt;
        }
        const StartAttempt attempt =
            asAdministrator ? InstallerStarter::StartElevated(command) : InstallerStarter::Start(command);
        if (!attempt.started)
            errors.push_back(attempt.systemError);
        return attempt;
    }
};

// The probe copied under a name with spaces, '&' and letters outside ASCII,
// and the command of an installer's silent start with one extra word.
struct ProbeInstaller
{
    ProbeInstaller() : probe(7), program(probe.folder / L"s\u00e9tup & co \u65e5\u672c.exe")
    {
        EXPECT_TRUE(CopyFileW(ProgramPath(L"probe").c_str(), program.c_str(), FALSE));
        command.program = program;
        command.words = {L"\"" + program + L"\"", L"/VERYSILENT", L"/DIR=\"C:\\Pr\u00f6gram Files\\x\""};
    }

    std::vector<std::string> Words() const
    {
        return {ToUtf8(program), "/VERYSILENT", "/DIR=C:\\Pr\xc3\xb6gram Files\\x"};
    }

    ProbeEnvironment probe;
    std::wstring program;
    InstallerCommand command;
};

TEST(InstallerStart, ElevationRequiredStartsTheSameCommandElevated)
{
    ProbeInstaller installer;
    InjectingStarter starter;
    starter.direct = {740};
    const InstallerRun run = starter.Run(installer.command);
    if (!run.started && run.elevated)
        GTEST_SKIP() << "this system cannot start a program elevated (error " << run.systemError << ")";
    EXPECT_EQ(starter.calls, "de");
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.elevated);
    EXPECT_EQ(run.attempts, 2);
    EXPECT_EQ(run.exitCode, 7);
    ProbeReport report;
    ASSERT_TRUE(ReadProbeReport(installer.probe.output, report));
    EXPECT_EQ(report.words, installer.Words());
}

TEST(InstallerStart, DeclinedPromptStartsNothing)
{
    ProbeInstaller installer;
    InjectingStarter starter;
    starter.direct = {740};
    starter.elevated = {ERROR_CANCELLED};
    const InstallerRun run = starter.Run(installer.command);
    EXPECT_EQ(starter.calls, "de");
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.failure, StartFailure::Cancelled);
    EXPECT_FALSE(FileExists(installer.probe.output));
}

// Held open without sharing, the program cannot be started (a sharing
// violation); once the holder lets go at the pause, it starts.
TEST(InstallerStart, ProgramHeldWithoutSharingStartsOnceLetGo)
{
    ProbeInstaller installer;
    HANDLE held = CreateFileW(installer.program.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    InjectingStarter starter;
    starter.onPause = [&] {
        CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
    };
    const InstallerRun run = starter.Run(installer.command);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    EXPECT_EQ(starter.errors, std::vector<unsigned long>{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(starter.calls, "dpd");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 7);
    ProbeReport report;
    ASSERT_TRUE(ReadProbeReport(installer.probe.output, report));
    EXPECT_EQ(report.words, installer.Words());
}

TEST(InstallerStart, MsiexecIsTheSystemFoldersOwn)
{
    wchar_t folder[MAX_PATH + 1] = {};
    ASSERT_GT(GetSystemDirectoryW(folder, MAX_PATH + 1), 0u);
    const std::wstring msiexec = SystemProgram(L"msiexec.exe");
    EXPECT_EQ(msiexec, std::wstring(folder) + L"\\msiexec.exe");
    EXPECT_TRUE(FileExists(msiexec));
}
}
