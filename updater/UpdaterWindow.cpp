#include "updater/UpdaterWindow.h"

#include "common/platform/TerminationSignal.h"
#include "updatemanager/src/product/ProductStatus.h"
#include "updatemanager/src/report/InstallReportSender.h"
#include "updatemanager/src/report/MachinePseudonym.h"
#include "updatemanager/src/report/RolloutBucket.h"
#include "updatemanager/src/trust/EncipheredData.h"

#include <korvane/DefaultServer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace Korvane::Updater
{
using namespace Korvane::UpdateManager;

namespace
{
std::string ServerOrDefault(const std::string& server)
{
    return server.empty() ? std::string(Korvane::kDefaultResourcesServer) : server;
}

std::string WhyNotUpdatable(const ProductInfo& product, int32_t status)
{
    if (status == StatusOsNotSupported)
        return "its latest release (" + product.description.latestVersion + ") does not support this system";
    if (!product.descriptionProblem.empty())
        return product.descriptionProblem;
    return "the resources server names no version of it to install";
}

// At once: no destructors of the toolkit's or our own statics run while the
// toolkit is still up. why: the one line on standard error that says why.
[[noreturn]] void EndProcess(int code, const std::string& why)
{
    std::cerr << "updater: " << why << std::endl;
    InstallReportSender::WaitForPending();
    std::fflush(nullptr);
    std::_Exit(code);
}
}

UpdaterWindow::UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity,
                             ReleaseVerifier verifier)
    : juce::DocumentWindow("Auto Update", juce::Colour(0xffd3d3d3), juce::DocumentWindow::closeButton, true),
      panel("main", [this] { launchInstallerManually(); }, [this] { closeButtonPressed(); }),
      manager("", ServerOrDefault(server), std::move(verifier)),
      productKey(sku, ProductTypeSoft)
{
    if (!affinity.empty())
        manager.requestHeaders = {{EncipheredData::Decipher(EncipheredData::affinityHeader), affinity}};
    if (const std::optional<int> bucket = RolloutBucket::ForThisMachine(sku))
    {
        manager.requestHeaders[EncipheredData::Decipher(EncipheredData::bucketHeader)] = std::to_string(*bucket);
        manager.reportBase.bucket = bucket;
        manager.reportBase.machine = MachinePseudonym::ForThisMachine(sku);
    }
    manager.reportBase.affinity = affinity;
}

UpdaterWindow::~UpdaterWindow()
{
    stopUpdate();
    clearContentComponent();
}

void UpdaterWindow::closeButtonPressed()
{
    // The user's close: a second one ends the process at once.
    Platform::CountQuitRequest();
    requestQuit();
}

void UpdaterWindow::requestQuit()
{
    // A running installer is waited for with the window still answering, so
    // that a second request can end the process; nothing else is taken up
    // meanwhile, so neither its outcome nor a relaunch follows.
    if (Korvane::UpdateManager::UpdateManager::InstallerRunning())
    {
        quitWhenInstallerEnds = true;
        return;
    }
    quitApplication();
}

void UpdaterWindow::requestSystemQuit()
{
    relaunchRequested = false;
    requestQuit();
}

void UpdaterWindow::quitApplication()
{
    // Nothing is cancelled here: the application's shutdown destroys the
    // window and with it the manager, which stops the download.
    juce::JUCEApplicationBase::quit();
}

void UpdaterWindow::startUpdate()
{
    panel.setBounds(0, 0, 500, 120);
    setBackgroundColour(juce::Colour(0xfff7f7f7));
    retryCount = 0;

    const std::string& sku = productKey.id;
    manager.AddProduct(LocalProductInfo(productKey, sku, "0.0"));
    manager.AddListener(this);

    const auto found = manager.products.find(productKey);
    const int32_t status = found != manager.products.end() ? found->second.installer.status.load() : StatusError;
    if (status == StatusError || status == StatusUnknown || status == StatusOsNotSupported)
        EndProcess(1, "cannot update " + sku + ": " +
                          (found != manager.products.end() ? WhyNotUpdatable(found->second, status)
                                                           : std::string("it is not registered")));
    if (!manager.LaunchDownload(productKey, Korvane::UpdateManager::UpdateManager::RestartDownload))
        EndProcess(1, "cannot update " + sku + ": its installer cannot be downloaded into " +
                          manager.downloadsFolder + " (the address names no usable file, or the folder cannot be made)");

    panel.setMessage("Downloading latest version...");

    setUsingNativeTitleBar(false);
    setTitleBarHeight(46);
    if (juce::Button* close = getCloseButton())
        close->setLookAndFeel(nullptr);
    centreWithSize(panel.getWidth(), panel.getHeight());
    setTitleBarTextCentred(true);
    setVisible(true);
    setContentNonOwned(&panel, true);
    toFront(true);
    setAlwaysOnTop(true);

    startTimer(50);
}

void UpdaterWindow::stopUpdate()
{
    stopTimer();
    manager.RemoveListener(this);
}

ProductInfo& UpdaterWindow::product()
{
    // AddProduct inserted it and the manager never removes entries.
    return manager.products.at(productKey);
}

void UpdaterWindow::OnEvent(const ProductChangedEvent&)
{
    ProductInfo& info = product();
    const int32_t status = info.installer.status.load();
    switch (status)
    {
    case StatusUpdateNeeded:
    case StatusDownloadInProgress:
        retryCount = 0;
        panel.setMessage("Downloading latest version...");
        panel.progress = info.downloader->getProgress();
        break;

    case StatusDownloadPaused:
    case StatusDownloadInterrupted:
    {
        // Only restarts in a row that brought nothing count: an attempt that
        // grew the file begins the count again.
        const int64_t onDisk = info.downloader->getDownloadedSize();
        if (onDisk > sizeAtLastRestart)
            retryCount = 0;
        sizeAtLastRestart = std::max(sizeAtLastRestart, onDisk);
        if (retryCount < MaxDownloadRetries)
        {
            ++retryCount;
            manager.LaunchDownload(productKey, 0);
            // Gives a dropped connection a moment before the next attempt.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        else
        {
            ++retryCount;
            showUpdateFailed();
        }
        break;
    }

    case StatusDownloadError:
    case StatusError:
        panel.progress = 0.0;
        if (installLaunched)
            showInstallFailed();
        else
            showUpdateFailed();
        break;

    case StatusInstallerAvailable:
        if (installLaunched)
            break;
        // A stale installer that fails its checks is fetched again instead.
        if (!manager.LaunchInstall(productKey, true, "", ""))
            break;
        installLaunched = true;
        panel.setMessage("Install in progress...");
        panel.progress = -1.0;
        break;

    case StatusInstallInProgress:
    {
        panel.setMessage("Install in progress...");
        const double installProgress = info.installer.installProgress.load();
        if (installProgress >= 0.0)
            panel.progress = installProgress;
        break;
    }

    case StatusInstallComplete:
        manager.KeepInstaller(productKey);
        manager.CancelDownload(productKey);
        relaunchRequested = true;
        closeRequested = true;
        quitApplication();
        break;

    default:
        std::cout << "Update status not handled: " << status << std::flush;
        break;
    }
}

void UpdaterWindow::timerCallback()
{
    if (quitWhenInstallerEnds)
    {
        if (!Korvane::UpdateManager::UpdateManager::InstallerRunning())
            quitApplication();
        return;
    }
    // Completed installs first: their outcome (and its report) is taken
    // before the states' pass shows "install complete" and the window ends.
    manager.ProcessCompletedInstalls();
    manager.ProcessStates();

    ProductInfo& info = product();
    const int32_t status = info.installer.status.load();
    if (status == StatusDownloadInProgress)
        panel.progress = info.downloader->getProgress();
    if (status == StatusInstallInProgress)
    {
        const double installProgress = info.installer.installProgress.load();
        if (installProgress >= 0.0)
            panel.progress = installProgress;
    }
    if (status == StatusError || status == StatusDownloadError)
    {
        if (installLaunched)
            showInstallFailed();
        else
            showUpdateFailed();
    }

    if (closeRequested && (!failureQuitAt || std::chrono::steady_clock::now() >= *failureQuitAt))
        quitApplication();
}

void UpdaterWindow::showUpdateFailed()
{
    panel.progress = 0.0;
    panel.setMessage("Update failed.");
    closeRequested = true;
    // Decided once: a system quit meanwhile has taken the relaunch back.
    if (failureQuitAt)
        return;
    failureQuitAt = std::chrono::steady_clock::now() + FailureShownFor;
    relaunchRequested = true;
}

void UpdaterWindow::showInstallFailed()
{
    panel.setMessage("Install failed.");
    panel.showButtons();
}

void UpdaterWindow::launchInstallerManually()
{
    manager.RefreshProduct(productKey);
    // The installer's own windows must be able to come to the front.
    if (manager.LaunchInstall(productKey, false, "", ""))
        setAlwaysOnTop(false);
}
}
