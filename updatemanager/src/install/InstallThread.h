#pragma once

#include "common/CSingleton.h"
#include "common/platform/InstallerStarter.h"
#include "updatemanager/src/install/Installer.h"

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::UpdateManager
{
// The one worker thread that runs installers (or unpacks zip installers), one
// after another. The manager hands Installers over and takes them back through
// two lock-free single-producer single-consumer rings, so it never waits.
class InstallThread : public CSingleton<InstallThread>
{
public:
    using Queue = boost::lockfree::spsc_queue<Installer*, boost::lockfree::capacity<32>>;

    ~InstallThread() override;

    // Manager side (message thread). The status must already be "install in
    // progress"; false when the ring is full and the job was not taken.
    bool PushPending(Installer* installer);
    // The next finished Installer, or null.
    Installer* PopCompleted();
    // True while an installer program runs or an archive is unpacked.
    bool IsInstalling() const { return installing.load(); }

private:
    friend class CSingleton<InstallThread>;
    InstallThread();

    // The installer's words: the path in double quotes (unless it already
    // carries them); when silent, silentWords (Platform::CommandLinePieces),
    // or "/VERYSILENT" when there are none; then extra as one word.
    static std::vector<std::wstring> BuildArguments(const std::wstring& path, bool silent,
                                                    const std::string& silentWords, const std::string& extra);

    void Run();
    // 500 ms, or less when the stop flag is set meanwhile.
    void SleepUnlessStopped();
    void Install(Installer& installer);
    bool RunProgram(Installer& installer, Platform::InstallerStarter& starter);
    bool UnpackArchive(const Installer& installer);

    std::atomic<bool> stopFlag{false};
    std::atomic<bool> installing{false};
    Queue pending;
    Queue completed;
    std::thread worker;
};
}
