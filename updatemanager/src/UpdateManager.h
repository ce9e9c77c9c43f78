#pragma once

#include "common/EventSource.h"
#include "updatemanager/src/ProductInfo.h"
#include "updatemanager/src/UpdateEvents.h"
#include "updatemanager/src/delta/InstalledRelease.h"
#include "updatemanager/src/delta/InstallerCache.h"
#include "updatemanager/src/product/LocalProductInfo.h"
#include "updatemanager/src/product/ProductKey.h"
#include "updatemanager/src/report/InstallReportSender.h"
#include "updatemanager/src/scanner/Scanner.h"
#include "updatemanager/src/trust/SSLContextInitializer.h"
#include "updatemanager/src/verify/ReleaseVerifier.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Korvane::UpdateManager
{
// Keeps the registered products, asks the resources server about them, decides
// their states and drives their downloads and installs from the owner's
// periodic passes (ProcessStates, then ProcessCompletedInstalls). Every
// operation runs on the owner's thread, events included. Constructing one sets
// up TLS for the process; only one manager should exist at a time, since the
// destructor destroys the process-wide install thread.
class UpdateManager : public Korvane::EventSource<ProductListChangedEvent>,
                      public Korvane::EventSource<ProductChangedEvent>,
                      public Korvane::EventSource<DownloadProgressEvent>,
                      public Korvane::EventSource<InstallFinishedEvent>,
                      private Poco::Korvane::SSLContextInitializer
{
public:
    using ProductMap = std::map<ProductKey, ProductInfo>;

    // Bit 0 of LaunchDownload's flags: delete what is on disk and start afresh.
    static constexpr int32_t RestartDownload = 1;

    // With release keys in verifier, only releases signed by one of them are
    // taken from the server, downloaded and installed.
    UpdateManager(const std::string& scannerPath, const std::string& serverUrl,
                  ReleaseVerifier verifier = ReleaseVerifier());
    ~UpdateManager() override;
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    // The listener's event type picks the source.
    using Korvane::EventSource<ProductListChangedEvent>::AddListener;
    using Korvane::EventSource<ProductChangedEvent>::AddListener;
    using Korvane::EventSource<DownloadProgressEvent>::AddListener;
    using Korvane::EventSource<InstallFinishedEvent>::AddListener;
    using Korvane::EventSource<ProductListChangedEvent>::RemoveListener;
    using Korvane::EventSource<ProductChangedEvent>::RemoveListener;
    using Korvane::EventSource<DownloadProgressEvent>::RemoveListener;
    using Korvane::EventSource<InstallFinishedEvent>::RemoveListener;

    // Registers (or updates the local side of) a product, asks the server
    // about it and decides its state.
    void AddProduct(const LocalProductInfo& record);
    // Reads the local side again (from the scanner when it knows the product),
    // asks the server and recomputes the state. False for an unknown key.
    bool RefreshProduct(const ProductKey& key);

    bool LaunchDownload(const ProductKey& key, int32_t flags);
    bool StopDownload(const ProductKey& key);
    // Stops the download and deletes the installer file and its confirm file.
    bool CancelDownload(const ProductKey& key);
    // After "install complete": moves the installed file into the installer
    // cache, the reference of the next update's patch. False when it stays.
    bool KeepInstaller(const ProductKey& key);
    bool LaunchInstall(const ProductKey& key, bool silent, const std::string& installerArguments,
                       const std::string& installTarget);

    // Periodic passes, in this order on every tick.
    void ProcessStates();
    void ProcessCompletedInstalls();
    // True while the install thread runs an installer (or unpacks an archive).
    static bool InstallerRunning();

    Scanner scanner;
    std::string serverUrl;
    // Extra header fields of every resources request; the owner fills it.
    std::map<std::string, std::string> requestHeaders;
    // What every install report carries besides the release and its outcome
    // (the machine's bucket, the affinity); the owner fills it.
    InstallOutcome reportBase;
    // Read by the owner, never written by it.
    ProductMap products;
    std::string scannerPath;
    std::string platform = "windows";
    std::string downloadsFolder;
    // Where installed installers are kept for the next update's patch.
    InstallerCache installerCache{InstallerCache::DefaultFolder()};
    // The signed release last installed of each product, beside its kept
    // installer: with release keys, no older release is taken unless its
    // signed statement makes it the step down from that one.
    InstalledRelease installedRelease{installerCache};

protected:
    void ProcessProductInfo(const std::vector<LocalProductInfo>& records);
    void RequestProductDescriptions(const std::map<std::string, std::vector<std::string>>& groups);
    void ComputeLocalData(ProductMap::iterator first, ProductMap::iterator last);
    void DumpLocalData();
    // The downloads folder joined with the URL's last segment; empty when that
    // segment could lead out of the folder or name the folder itself
    // (InstallerDownloadPath).
    std::wstring GetDownloadPath(const std::string& url) const;

private:
    // The product's entry; null, logged at level as "... while " + action, when unknown.
    ProductInfo* FindRegistered(const ProductKey& key, int level, const char* action);
    void NotifyProductChanged(const ProductKey& key);
    void ProcessDownloadState(ProductInfo& product);
    // One report of one outcome to the server asked, on its way at once.
    void ReportOutcome(const ProductInfo& product, const std::string& version, const char* outcome,
                       long long code) const;
    // How the product's installer came: "whole" or "patch".
    static std::string InstallDelivery(const ProductInfo& product);
    void SetUpInstaller(ProductInfo& product);
    void RefreshInstaller(ProductInfo& product);
    // Takes one answer entry into the product's description; with release
    // keys only when its signature holds.
    bool TakeDescription(ProductInfo& product, const boost::property_tree::ptree& entry);
    // With release keys: false, with the reason, when candidate is older than
    // the remembered installed release and not signed as the step down from it.
    bool StepAllowed(const ProductDescription& candidate, std::string& reason) const;
    // With release keys: remembers the product's release after its install completed.
    void RememberInstalled(const ProductInfo& product) const;
    // Notes for each id of the group why it got no description.
    void NoteDescriptionProblem(const std::string& type, const std::vector<std::string>& ids,
                                const std::string& problem);
    // Whether the installer file still is the release the description names
    // (checked again unless the downloader verified this very file).
    bool InstallerStillVerified(ProductInfo& product);

    const ReleaseVerifier releaseVerifier;
};
}
