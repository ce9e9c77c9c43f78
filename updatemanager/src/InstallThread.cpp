#include "updatemanager/src/InstallThread.h"

#include "common/CLog.h"
#include "common/SystemPath.h"
#include "common/platform/Process.h"
#include "common/platform/TextConversion.h"
#include "updatemanager/src/SafeDecompress.h"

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

std::vector<std::string> InstallThread::BuildArguments(const std::string& path, bool silent, const std::string& extra)
{
    std::string quoted = path;
    if (quoted.empty() || quoted.front() != '"')
        quoted.insert(quoted.begin(), '"');
    if (quoted.size() < 2 || quoted.back() != '"')
        quoted.push_back('"');

    std::vector<std::string> arguments{quoted};
    if (silent)
        arguments.emplace_back("/VERYSILENT");
    if (!extra.empty())
        arguments.push_back(extra);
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
        const bool done = installer.InstallerExtension() == ".zip" ? UnpackArchive(installer) : RunProgram(installer);
        installer.status.store(done ? StatusInstallComplete : StatusError);
    }
    catch (const fs::filesystem_error& e)
    {
        CLog::Instance()->log("install", LOG_ERROR, "Failed to run installer: ", e.what());
    }
}

bool InstallThread::RunProgram(Installer& installer)
{
    CLog::Instance()->log("install", LOG_INFO, "Open", installer.silent ? " silent" : "", " installer ",
                          Platform::ToUtf8(installer.filePath));
    const std::string program = Platform::ToSystemCodePage(installer.filePath);
    // The extra argument is UTF-8 like all text here; the start takes the system code page.
    const std::vector<std::string> arguments = BuildArguments(
        program, installer.silent, Platform::ToSystemCodePage(Platform::FromUtf8(installer.installerArguments)));

    // A downloaded file comes without execute permission; by now its size and
    // checksum have been verified.
    boost::system::error_code ignored;
    fs::permissions(fs::path(program), fs::add_perms | fs::owner_exe, ignored);

    int exitCode = -1;
    const bool started = Platform::SpawnAndWait(program, arguments, exitCode);
    installer.exitCode.store(started ? exitCode : -1);
    installer.installerArguments.clear();
    return started && exitCode == 0;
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
