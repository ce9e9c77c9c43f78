#pragma once

#include "common/IEventListener.h"
#include "updatemanager/src/UpdateEvents.h"
#include "updatemanager/src/UpdateManager.h"
#include "updatemanager/src/product/ProductKey.h"
#include "updater/UpdaterPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace Korvane::Updater
{
// The updater's one window and the driver of the update: registers the
// product, asks for a fresh download, follows the product's state with a
// message and a progress bar, requests the silent install, restarts
// interrupted downloads a bounded number of times, offers a manual install
// when the silent one fails, and quits when the update is over. Everything
// runs on the message thread; the manager's events arrive inside its passes.
class UpdaterWindow : public juce::DocumentWindow,
                      public Korvane::IEventListener<Korvane::UpdateManager::ProductChangedEvent>,
                      public juce::Timer
{
public:
    // Download restarts in a row without progress after which the update
    // counts as failed.
    static constexpr int MaxDownloadRetries = 5;
    // How long "Update failed." stays on screen before the window quits by itself.
    static constexpr std::chrono::milliseconds FailureShownFor{3000};

    // verifier: the release keys the installed release must be signed with
    // (none: unsigned releases are taken).
    UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity,
                  Korvane::UpdateManager::ReleaseVerifier verifier = Korvane::UpdateManager::ReleaseVerifier());
    ~UpdaterWindow() override;

    // The title bar's close and the "Quit" button: a request to quit.
    void closeButtonPressed() override;
    // Quits; while an installer runs, only once it has ended. Counts nothing.
    void requestQuit();
    // The system's request to quit (SIGTERM, a logout): as requestQuit, but
    // the product is not started again after a failed update.
    void requestSystemQuit();

    // Registers the product and starts its download. Ends the process with
    // exit code 1 when the product cannot be updated at all.
    virtual void startUpdate();
    virtual void stopUpdate();

    void OnEvent(const Korvane::UpdateManager::ProductChangedEvent& event) override;
    void timerCallback() override;

    // What the window shows and has decided, for the application and for tests.
    const UpdaterPanel& getPanel() const { return panel; }
    UpdaterPanel& getPanel() { return panel; }
    Korvane::UpdateManager::UpdateManager& getManager() { return manager; }
    const Korvane::UpdateManager::ProductKey& getProductKey() const { return productKey; }
    bool isCloseRequested() const { return closeRequested; }
    bool isRelaunchRequested() const { return relaunchRequested; }
    bool isInstallLaunched() const { return installLaunched; }
    int getRetryCount() const { return retryCount; }

private:
    // The "Launch Installer" button: the installer with its own interface.
    void launchInstallerManually();
    void showInstallFailed();
    // No install began: the product's old version is intact and is started
    // again once "Update failed." has been seen.
    void showUpdateFailed();
    void quitApplication();
    Korvane::UpdateManager::ProductInfo& product();

    UpdaterPanel panel;
    Korvane::UpdateManager::UpdateManager manager;
    bool closeRequested = false;
    Korvane::UpdateManager::ProductKey productKey;
    bool relaunchRequested = false;
    bool installLaunched = false;
    int retryCount = 0;
    // Bytes of the installer on disk at the last restart, -1 before the first.
    int64_t sizeAtLastRestart = -1;
    bool quitWhenInstallerEnds = false;
    // When the window quits by itself after "Update failed.".
    std::optional<std::chrono::steady_clock::time_point> failureQuitAt;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdaterWindow)
};
}
