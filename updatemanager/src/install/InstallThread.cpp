#include "updatemanager/src/install/InstallThread.h"

#include "common/CLog.h"
#include "common/SystemPath.h"
#include "common/platform/CommandLinePieces.h"
#include "common/platform/InstallerStarter.h"
#include "common/platform/TextConversion.h"
#include "updatemanager/src/install/InstallerLaunch.h"
#include "updatemanager/src/install/InstallerMaker.h"
#include "updatemanager/src/install/MsiPackage.h"
#include "updatemanager/src/install/SafeDecompress.h"
#include "updatemanager/src/install/SilentWords.h"
#include "updatemanager/src/verify/ReleaseStatement.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>

namespace fs = boost::filesystem;

namespace Korvane::UpdateManager
{
InstallThread::InstallThread() : worker(&InstallThread::Run, this) {}

InstallThread::~InstallThread()
{
    stopFlag.exchange(true);
    if (worker.joinable())
        worker.join();
}

bool InstallThread::PushPending(Installer* installer)
{
    return pending.push(installer);
}

Installer* InstallThread::PopCompleted()
{
    Installer* installer = nullptr;
    return completed.pop(installer) ? installer : nullptr;
}

std::vector<std::wstring> InstallThread::BuildArguments(const std::wstring& path, bool silent,
                                                        const std::string& silentWords, const std::string& extra)
{
    std::wstring quoted = path;
    if (quoted.empty() || quoted.front() != L'"')
        quoted.insert(quoted.begin(), L'"');
    if (quoted.size() < 2 || quoted.back() != L'"')
        quoted.push_back(L'"');

    std::vector<std::wstring> arguments{quoted};
    if (silent)
    {
        const std::vector<std::wstring> words =
            Platform::CommandLinePieces(Platform::FromUtf8(silentWords.empty() ? SilentWords::Default : silentWords));
        arguments.insert(arguments.end(), words.begin(), words.end());
    }
    if (!extra.empty())
        arguments.push_back(Platform::FromUtf8(extra));
    return arguments;
}

void InstallThread::Run()
{
    CLog::Instance()->log("install", LOG_INFO, "Start install thread");
    while (!stopFlag.load())
    {
        Installer* installer = nullptr;
        while (!stopFlag.load() && pending.pop(installer))
        {
            if (!installer)
                continue;
            if (installer->status.load() == StatusInstallInProgress)
            {
                installing.store(true);
                Install(*installer);
                installing.store(false);
            }
            completed.push(installer); // a full ring drops the hand-back
        }
        SleepUnlessStopped();
    }
}

void InstallThread::SleepUnlessStopped()
{
    // The queue is polled every 500 ms; the stop flag is looked at in short
    // steps, so that the destructor's join does not wait out the whole sleep.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point wakeUp = Clock::now() + std::chrono::milliseconds(500);
    while (!stopFlag.load())
    {
        const Clock::duration left = wakeUp - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
    }
}

void InstallThread::Install(Installer& installer)
{
    CLog::Instance()->log("install", LOG_INFO, "Run ", Platform::ToUtf8(installer.filePath), " ",
                          installer.installerArguments);
    installer.installProgress.store(-1.0);
    installer.exitCode.store(0);
    try
    {
        const fs::path path = SystemPath(installer.filePath);
        if (!fs::exists(path))
        {
            // A path streams in double quotes, with '"' and '&' escaped by '&'.
            CLog::Instance()->log("install", LOG_ERROR, path, " does not exist");
            installer.status.store(StatusUpdateNeeded);
            return;
        }
        const std::string extension = installer.InstallerExtension();
        Platform::InstallerStarter starter;
        bool done = false;
        if (extension == ".zip")
            done = UnpackArchive(installer);
        else if (ReleaseStatement::KindOfExtension(extension) == ReleaseStatement::Kind::Msi)
            done = MsiPackage::Install(installer, starter);
        else
            done = RunProgram(installer, starter);
        installer.status.store(done ? StatusInstallComplete : StatusError);
    }
    catch (const fs::filesystem_error& e)
    {
        CLog::Instance()->log("install", LOG_ERROR, "Failed to run installer: ", e.what());
    }
}

bool InstallThread::RunProgram(Installer& installer, Platform::InstallerStarter& starter)
{
    CLog::Instance()->log("install", LOG_INFO, "Open", installer.silent ? " silent" : "", " installer ",
                          Platform::ToUtf8(installer.filePath));
    if (installer.silent)
        CLog::Instance()->log("install", LOG_INFO, "Silent words: ",
                              installer.silentWords.empty() ? SilentWords::Default : installer.silentWords);
    // Wide to the start: no letter of the path is lost to the code page.
    Platform::InstallerCommand command;
    command.program = installer.filePath;
    command.words =
        BuildArguments(installer.filePath, installer.silent, installer.silentWords, installer.installerArguments);

    // A downloaded file comes without execute permission; by now its size and
    // checksum have been verified.
    boost::system::error_code ignored;
    fs::permissions(SystemPath(installer.filePath), fs::add_perms | fs::owner_exe, ignored);

    installer.installerArguments.clear();
    int exitCode = -1;
    const fs::path program = SystemPath(installer.filePath);
    const bool complete = InstallerLaunch::RunAndJudge(
        starter, command, [&program] { return InstallerMaker::RecogniseFile(program); }, exitCode);
    installer.exitCode.store(exitCode);
    return complete;
}

bool InstallThread::UnpackArchive(const Installer& installer)
{
    const std::string destination = installer.installTarget.empty()
                                        ? Poco::Path(Platform::ToUtf8(installer.filePath)).parent().toString()
                                        : installer.installTarget;
    fs::ifstream in(SystemPath(installer.filePath), std::ios::binary);
    if (!in)
        return false;
    try
    {
        SafeDecompress unpack(in, Poco::Path(destination));
        return unpack.UnpackAll();
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
    catch (const std::exception&)
    {
        return false;
    }
}
}
