#include "updatemanager/src/UpdateManager.h"

#include "common/SystemPath.h"
#include "common/CLog.h"
#include "common/CTiming.h"
#include "common/platform/KnownFolder.h"
#include "common/platform/TextConversion.h"
#include "common/stlutils.h"
#include "updatemanager/src/ResourcesRequest.h"
#include "updatemanager/src/RolloutOffer.h"
#include "updatemanager/src/download/InstallerDownloadPath.h"
#include "updatemanager/src/install/InstallThread.h"
#include "updatemanager/src/net/HttpDownload.h"
#include "updatemanager/src/product/ProductStatus.h"
#include "updatemanager/src/verify/FileChecksum.h"
#include "updatemanager/src/verify/ReleaseStatement.h"

#include <Poco/Timestamp.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include <exception>
#include <sstream>

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace Korvane::UpdateManager
{
namespace
{
const char* const channel = "update_manager";

// What a verified installer file was checked against.
std::string ReleaseChecks(const ProductDescription& description)
{
    return description.checksum + "/" + description.sha256;
}

// Removes path unless it is a folder, which is never ours to delete.
void RemoveFile(const fs::path& path)
{
    if (!fs::is_directory(fs::symlink_status(path)))
        fs::remove(path);
}

// The described release's plain statement and extensions, for the SKU asked
// about (a release signed for another product never fits); nothing without a kind.
std::optional<ReleaseStatement> StatementOf(const ProductDescription& description)
{
    const std::optional<ReleaseStatement::Kind> kind = ReleaseStatement::ParseKind(description.releaseKind);
    if (!kind)
        return std::nullopt;
    ReleaseStatement statement;
    statement.sku = description.key.id;
    statement.version = description.latestVersion;
    statement.kind = *kind;
    statement.size = description.installerSize;
    statement.sha256 = description.sha256;
    statement.extensions = description.releaseExtensions;
    return statement;
}

std::string ProductLabel(const ProductInfo& product)
{
    return product.description.name + " (" + product.description.key.type + "/" + product.description.key.id + ")";
}
}

UpdateManager::UpdateManager(const std::string& scannerPath, const std::string& serverUrl, ReleaseVerifier verifier)
    : scanner("windows"), serverUrl(serverUrl), scannerPath(scannerPath), releaseVerifier(std::move(verifier))
{
    const bool loaded = !scannerPath.empty() && scanner.LoadDefinition(Platform::FromSystemCodePage(scannerPath));
    CLog::Instance()->log(channel, LOG_INFO, " Initialize UpdateManager");
    if (!scannerPath.empty() && !loaded)
    {
        const std::string backup = scannerPath + "_backup";
        boost::system::error_code error;
        if (fs::exists(fs::path(backup), error))
        {
            scanner.LoadDefinition(Platform::FromSystemCodePage(backup));
            this->scannerPath = backup;
        }
    }
    GetKnownFolderPath(KnownFolder::Downloads, downloadsFolder);
}

UpdateManager::~UpdateManager()
{
    CLog::Instance()->log(channel, LOG_INFO, " Terminate UpdateManager");
    InstallThread::Destroy();
}

void UpdateManager::AddProduct(const LocalProductInfo& record)
{
    ProcessProductInfo({record});
    const auto found = products.find(record.key);
    if (found != products.end())
        ComputeLocalData(found, std::next(found));
}

bool UpdateManager::RefreshProduct(const ProductKey& key)
{
    std::vector<LocalProductInfo> records;
    if (scanner.KnowsProduct(key))
        records.push_back(scanner.FindProduct(key));
    else
    {
        const auto found = products.find(key);
        if (found == products.end())
            return false;
        records.push_back(static_cast<const LocalProductInfo&>(found->second.description));
    }
    ProcessProductInfo(records);
    const auto found = products.find(key);
    if (found != products.end())
        ComputeLocalData(found, std::next(found));
    return true;
}

void UpdateManager::ProcessProductInfo(const std::vector<LocalProductInfo>& records)
{
    CTiming timing("ProcessProductInfo", LOG_NOTICE, true);
    CLog::Instance()->log(channel, LOG_INFO, " Getting descriptions for all products");

    std::map<std::string, std::vector<std::string>> groups;
    for (const LocalProductInfo& record : records)
    {
        // A new entry starts with default server fields and an "error" installer.
        ProductInfo& product = products[record.key];
        static_cast<LocalProductInfo&>(product.description) = record;
        if (record.getResources)
            groups[record.key.type].push_back(record.key.id);
    }
    RequestProductDescriptions(groups);
}

void UpdateManager::RequestProductDescriptions(const std::map<std::string, std::vector<std::string>>& groups)
{
    HttpDownload http;
    for (const auto& [type, ids] : groups)
    {
        const std::string url = BuildResourcesUrl(serverUrl, type, ids, platform, "latest");
        pt::ptree answer;
        const std::string shownServer = HttpDownload::RedactedUrl(serverUrl);
        if (!http.GetResources(url, requestHeaders, answer))
        {
            if (http.getStatus() == HttpDownloadStatus::ConnectionFailed)
            {
                CLog::Instance()->log(channel, LOG_ERROR, " Could not connect to resources server.");
                for (const auto& [unanswered, unansweredIds] : groups)
                    NoteDescriptionProblem(unanswered, unansweredIds,
                                           "no answer from the resources server at " + shownServer);
                return;
            }
            NoteDescriptionProblem(type, ids,
                                   http.getResponseCode() != 0 && http.getResponseCode() != 200
                                       ? "the resources server at " + shownServer + " answered HTTP " +
                                             std::to_string(http.getResponseCode())
                                       : "the resources server at " + shownServer + " gave no readable answer");
            CLog::Instance()->log(channel, LOG_ERROR, " Could not get product information for ",
                                  stlutils::join(ids.begin(), ids.end(), ";"),
                                  ": invalid response (no response or invalid json format");
            continue;
        }

        NoteDescriptionProblem(type, ids, "the resources server at " + shownServer + " does not describe it");
        const auto resources = answer.get_child_optional("resources");
        if (!resources)
            continue;
        for (const auto& child : *resources)
        {
            const std::string sku = child.second.get<std::string>("product_sku", "");
            const std::string pid = child.second.get<std::string>("product_id", "");
            if (sku.empty() && pid.empty())
                continue;
            auto found = products.find(ProductKey(pid, type));
            if (found == products.end())
                found = products.find(ProductKey(sku, type));
            if (found == products.end())
            {
                CLog::Instance()->log(channel, LOG_ERROR, "Server gave an unknown sku/product_id: ", "\n[LOG] ## ",
                                      "sku", " = ", sku, "\n[LOG] ## ", "product_id", " = ", pid);
                continue;
            }
            // The machine's own clock and bucket choose between the release
            // for everyone and a release in rollout beside it.
            TakeDescription(found->second,
                            RolloutOffer::Choose(child.second, found->second.description.key.id, reportBase.bucket,
                                                 releaseVerifier, Poco::Timestamp().epochTime()));
        }
    }
}

bool UpdateManager::TakeDescription(ProductInfo& product, const pt::ptree& entry)
{
    const std::string& id = product.description.key.id;
    // Checked on a copy: a refused entry leaves the description as it was.
    ProductDescription candidate = product.description;
    if (!candidate.AddResourceServerInfo(entry))
    {
        CLog::Instance()->log(channel, LOG_WARNING, " Could not get product information for ", id,
                              ": invalid description data");
        product.descriptionProblem = "the resources server's description of it is not valid";
        return false;
    }
    if (releaseVerifier.HasKeys())
    {
        const std::optional<ReleaseStatement> statement = StatementOf(candidate);
        std::string reason = "the release names no kind (\"program\", \"zip\" or \"msi\")";
        if (!statement ||
            !releaseVerifier.VerifyRelease(*statement, candidate.signature, candidate.extendedSignature, reason) ||
            !StepAllowed(candidate, reason))
        {
            CLog::Instance()->log(channel, LOG_ERROR, " Could not get product information for ", id,
                                  ": release ", candidate.latestVersion, " refused: ", reason);
            ReportOutcome(product, candidate.latestVersion, "refused", 0);
            product.descriptionProblem = "release " + candidate.latestVersion + " refused: " + reason;
            return false;
        }
    }
    product.description = candidate;
    product.descriptionProblem.clear();
    return true;
}

bool UpdateManager::StepAllowed(const ProductDescription& candidate, std::string& reason) const
{
    const std::optional<std::string> installed = installedRelease.Version(candidate.key, releaseVerifier);
    const std::string& stepDownFrom = candidate.releaseExtensions.stepDownFrom;
    if (!installed || InstalledRelease::AllowsStep(*installed, candidate.latestVersion, stepDownFrom))
        return true;
    reason = "it is older than the installed " + *installed +
             (stepDownFrom.empty() ? ", and no step down from it is signed"
                                   : ", and its signed step down is from " + stepDownFrom + " only");
    return false;
}

void UpdateManager::RememberInstalled(const ProductInfo& product) const
{
    if (!releaseVerifier.HasKeys())
        return;
    // The description is still the release that was verified and installed.
    if (const std::optional<ReleaseStatement> statement = StatementOf(product.description))
        installedRelease.Remember(product.description.key, *statement, product.description.signature);
}

void UpdateManager::NoteDescriptionProblem(const std::string& type, const std::vector<std::string>& ids,
                                           const std::string& problem)
{
    for (const std::string& id : ids)
    {
        const auto found = products.find(ProductKey(id, type));
        if (found != products.end())
            found->second.descriptionProblem = problem;
    }
}

void UpdateManager::ComputeLocalData(ProductMap::iterator first, ProductMap::iterator last)
{
    for (auto it = first; it != last; ++it)
    {
        if (!it->second.installer.initialised)
        {
            SetUpInstaller(it->second);
            NotifyProductChanged(it->first);
        }
        else
            RefreshInstaller(it->second);
    }
    DumpLocalData();
    EventSource<ProductListChangedEvent>::Notify(ProductListChangedEvent{});
}

void UpdateManager::SetUpInstaller(ProductInfo& product)
{
    const ProductDescription& description = product.description;
    const std::vector<std::string>& candidates = description.uninstallerPaths;
    std::string uninstaller;
    if (!candidates.empty())
    {
        const auto index = static_cast<size_t>(description.uninstallerIndex);
        uninstaller = description.uninstallerIndex >= 0 && index < candidates.size() ? candidates[index] : candidates[0];
    }
    Installer& installer = product.installer;
    installer.Setup(description.permalink, GetDownloadPath(description.permalink), Platform::FromUtf8(uninstaller),
                    StatusUnknown, description.version, description.latestVersion, description.key);
    if (installer.status.load() == StatusUpdateNeeded && !description.IsOsSupported())
        installer.status.store(StatusOsNotSupported);
}

void UpdateManager::RefreshInstaller(ProductInfo& product)
{
    const ProductDescription& description = product.description;
    Installer& installer = product.installer;
    const std::wstring path = GetDownloadPath(description.permalink);
    const bool changed =
        description.permalink != installer.url || SystemPath(installer.filePath) != SystemPath(path);
    // A download or install under way keeps the file it works on.
    switch (installer.status.load())
    {
    case StatusDownloadInProgress:
    case StatusDownloadPaused:
    case StatusDownloadInterrupted:
    case StatusInstallerStart:
    case StatusInstallInProgress:
        break;
    default:
        if (changed)
        {
            installer.url = description.permalink;
            installer.filePath = path;
        }
    }
    installer.UpdateStatus(description.version, description.latestVersion);
    if (installer.status.load() == StatusUpdateNeeded && !description.IsOsSupported())
        installer.status.store(StatusOsNotSupported);
}

void UpdateManager::DumpLocalData()
{
    CLog* log = CLog::Instance();
    if (!log->isEnabled(channel, LOG_DEBUG))
        return;
    log->log(channel, LOG_DEBUG, "  Local computed data:");
    for (const auto& [key, product] : products)
    {
        const ProductDescription& description = product.description;
        log->log(channel, LOG_DEBUG, "Data for ", description.name, ":", "\n  URL:            ",
                 HttpDownload::RedactedUrl(description.permalink),
                 "\n  SKU:            ", key.id, "\n  Type:           ", key.type, "\n  Local version:  ",
                 description.version, "\n  Latest Version: ", description.latestVersion, "\n  Installer File: ",
                 Platform::ToUtf8(product.installer.filePath), "\n  Status:         ",
                 StatusName(product.installer.status.load()));
    }
}

std::wstring UpdateManager::GetDownloadPath(const std::string& url) const
{
    return InstallerDownloadPath::For(downloadsFolder, url);
}

ProductInfo* UpdateManager::FindRegistered(const ProductKey& key, int level, const char* action)
{
    const auto found = products.find(key);
    if (found != products.end())
        return &found->second;
    CLog::Instance()->log(channel, level, "Could not find product info for ", key.id, " while ", action);
    return nullptr;
}

void UpdateManager::NotifyProductChanged(const ProductKey& key)
{
    EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key});
}

bool UpdateManager::LaunchDownload(const ProductKey& key, int32_t flags)
{
    ProductInfo* const found = FindRegistered(key, LOG_ERROR, "launching download");
    if (!found)
        return false;
    ProductInfo& product = *found;
    Installer& installer = product.installer;
    const ProductDescription& description = product.description;
    // The recomputation turns "download error" into "download paused" when the
    // failed file is still there, so the error is judged on the status before it:
    // resuming a file that failed its checks would only fail again.
    const bool failed = installer.status.load() == StatusDownloadError;
    installer.UpdateStatus(description.version, description.latestVersion);

    const bool restart = (flags & RestartDownload) != 0;
    if (failed || restart)
        CancelDownload(key);
    if (!restart)
    {
        const int32_t status = installer.status.load();
        if (status != StatusUpdateNeeded && status != StatusWaitingForOtherDownloads &&
            status != StatusDownloadPaused && status != StatusDownloadInterrupted && status != StatusDownloadError)
        {
            CLog::Instance()->log(channel, LOG_WARNING, " Attempt to launch download for ", ProductLabel(product),
                                  " but status is ", StatusName(status));
            return false;
        }
    }

    if (installer.filePath.empty())
    {
        CLog::Instance()->log(channel, LOG_ERROR, "Can't download ", ProductLabel(product),
                              ": the installer address '", HttpDownload::RedactedUrl(description.permalink),
                              "' names no usable file");
        return false;
    }
    const fs::path file = SystemPath(installer.filePath);
    boost::system::error_code error;
    if (fs::is_directory(file, error))
    {
        // A resumed download would delete it if empty.
        CLog::Instance()->log(channel, LOG_ERROR, "Can't download ", ProductLabel(product), ": ", file, " is a folder");
        return false;
    }
    const fs::path dir = file.parent_path();
    try
    {
        if (!dir.empty() && !fs::exists(dir) && fs::is_directory(dir.parent_path()) && !fs::create_directory(dir))
        {
            CLog::Instance()->log(channel, LOG_ERROR, "Can't create download dir '", dir, "'.");
            return false;
        }
    }
    catch (const fs::filesystem_error& e)
    {
        CLog::Instance()->log(channel, LOG_ERROR, "Can't create download dir '", dir, "': ", e.what());
        return false;
    }

    CLog::Instance()->log(channel, LOG_INFO, " Launch download for ", ProductLabel(product));
    DownloadRequest request;
    request.url = installer.url;
    request.destination = Platform::ToUtf8(installer.filePath);
    request.checksum = description.checksum;
    request.expectedSize = static_cast<int64_t>(description.installerSize);
    request.partialSize = installer.bytesOnDisk;
    if (releaseVerifier.HasKeys())
    {
        request.sha256 = description.sha256;
        request.kind = description.releaseKind;
    }
    request.patches = description.patches;
    request.baseInstaller = installerCache.Find(key);
    product.downloadingRelease = ReleaseChecks(description);
    product.downloader->startDownload(request);
    installer.status.store(StatusDownloadInProgress);
    return true;
}

bool UpdateManager::StopDownload(const ProductKey& key)
{
    ProductInfo* const found = FindRegistered(key, LOG_ERROR, "stopping download");
    if (!found)
        return false;
    ProductInfo& product = *found;
    CLog::Instance()->log(channel, LOG_INFO, "Stop download for ", product.description.name, " (", key.id, ")");
    int32_t interrupted = StatusDownloadInterrupted;
    product.installer.status.compare_exchange_strong(interrupted, StatusDownloadPaused);
    product.downloader->stopDownload();
    return true;
}

bool UpdateManager::CancelDownload(const ProductKey& key)
{
    if (!StopDownload(key))
        return false;
    ProductInfo& product = products.find(key)->second;
    Installer& installer = product.installer;
    // Without a usable file name there is nothing of ours on disk.
    if (!installer.filePath.empty())
    {
        try
        {
            RemoveFile(SystemPath(installer.filePath));
            RemoveFile(SystemPath(installer.ConfirmFilePath()));
            RemoveFile(SystemPathFromUtf8(OfferedPatch::DownloadPath(Platform::ToUtf8(installer.filePath))));
        }
        catch (const fs::filesystem_error&)
        {
            return false;
        }
    }
    product.verifiedSize = -1;
    installer.UpdateStatus(product.description.version, product.description.latestVersion);
    return true;
}

bool UpdateManager::KeepInstaller(const ProductKey& key)
{
    ProductInfo* const found = FindRegistered(key, LOG_ERROR, "keeping the installer");
    if (!found || found->installer.filePath.empty() || found->installer.status.load() != StatusInstallComplete)
        return false;
    return installerCache.Keep(key, SystemPath(found->installer.filePath));
}

bool UpdateManager::InstallerStillVerified(ProductInfo& product)
{
    const ProductDescription& description = product.description;
    const fs::path file = SystemPath(product.installer.filePath);
    boost::system::error_code error;
    const std::time_t written = fs::last_write_time(file, error);
    if (!error && product.verifiedSize >= 0 && fileSize(file) == product.verifiedSize &&
        written == product.verifiedTime && product.verifiedRelease == ReleaseChecks(description))
        return true;
    // Without a checksum to hold it to (an unsigned release without one), the
    // file stays trusted by its confirm file, as a fresh download would be.
    const bool withKeys = releaseVerifier.HasKeys();
    if (!withKeys && description.checksum.empty())
        return true;
    std::string md5;
    std::string sha256;
    computeDigests(file, md5, sha256);
    const char* failed = nullptr;
    if (md5 != description.checksum)
        failed = "MD5";
    else if (withKeys && sha256 != description.sha256)
        failed = "SHA-256";
    else if (withKeys && ReleaseStatement::KindName(ReleaseStatement::KindOfExtension(
                             product.installer.InstallerExtension())) != description.releaseKind)
        failed = "kind";
    if (failed == nullptr)
    {
        product.verifiedSize = fileSize(file);
        product.verifiedTime = written;
        product.verifiedRelease = ReleaseChecks(description);
        return true;
    }
    CLog::Instance()->log(channel, LOG_ERROR, "The installer ", Platform::ToUtf8(product.installer.filePath),
                          " on disk fails the ", failed, " check of release ", description.latestVersion,
                          ": it is deleted and downloaded again");
    ReportOutcome(product, description.latestVersion, "refused", 0);
    return false;
}

bool UpdateManager::LaunchInstall(const ProductKey& key, bool silent, const std::string& installerArguments,
                                  const std::string& installTarget)
{
    ProductInfo* const found = FindRegistered(key, LOG_WARNING, "launching install");
    if (!found)
        return false;
    ProductInfo& product = *found;
    Installer& installer = product.installer;
    if (installer.status.load() != StatusInstallerAvailable)
    {
        CLog::Instance()->log(channel, LOG_WARNING, "Attempt to launch installer for ", product.description.name, " (",
                              key.id, ") but installer is not available.");
        return false;
    }
    if (!InstallerStillVerified(product))
    {
        CancelDownload(key);
        LaunchDownload(key, 0);
        return false;
    }
    installer.silent = silent;
    installer.silentWords = product.description.releaseExtensions.silent;
    installer.installerArguments = installerArguments;
    installer.installTarget = installTarget.empty() ? product.description.installFolder : installTarget;
    installer.status.store(StatusInstallerStart);
    return true;
}

void UpdateManager::ProcessStates()
{
    for (auto& [key, product] : products)
    {
        Installer& installer = product.installer;
        const int32_t old = installer.status.load();
        product.description.CheckUninstaller();
        switch (old)
        {
        case StatusDownloadInProgress:
            ProcessDownloadState(product);
            break;
        case StatusDownloadPaused:
        case StatusDownloadInterrupted:
        case StatusInstallerAvailable:
            // Notices installer files deleted, completed or confirmed behind our back.
            installer.UpdateStatus(product.description.version, product.description.latestVersion);
            break;
        case StatusInstallerStart:
            installer.status.store(StatusInstallInProgress);
            // A full queue drops the hand-over.
            InstallThread::Instance()->PushPending(&installer);
            break;
        case StatusInstallComplete:
            NotifyProductChanged(key);
            break;
        default:
            break;
        }
        const int32_t now = installer.status.load();
        if (now != old)
        {
            CLog::Instance()->log(channel, LOG_INFO, "State for product ", key.id, " (", key.type, ") switch from ",
                                  StatusName(old), " to ", StatusName(now));
            NotifyProductChanged(key);
        }
    }
}

void UpdateManager::ProcessDownloadState(ProductInfo& product)
{
    Installer& installer = product.installer;
    BackgroundDownloader& downloader = *product.downloader;
    const ProductKey& key = product.description.key;
    switch (downloader.getState())
    {
    case DownloadState::Idle:
        break;
    case DownloadState::Downloading:
        EventSource<DownloadProgressEvent>::Notify(DownloadProgressEvent{key, downloader.getProgress(), false, false});
        break;
    case DownloadState::Interrupted:
        installer.status.store(StatusDownloadInterrupted);
        EventSource<DownloadProgressEvent>::Notify(DownloadProgressEvent{key, downloader.getProgress(), false, true});
        break;
    case DownloadState::Paused:
        installer.status.store(StatusDownloadPaused);
        EventSource<DownloadProgressEvent>::Notify(DownloadProgressEvent{key, downloader.getProgress(), false, false});
        break;
    case DownloadState::Complete:
        try
        {
            installer.WriteConfirmFile(downloader.getChecksum(), downloader.getExtension());
        }
        catch (const std::exception& e)
        {
            // Without its confirm file the installer cannot be trusted later.
            CLog::Instance()->log(channel, LOG_ERROR, "Could not write the confirm file of ",
                                  Platform::ToUtf8(installer.filePath), ": ", e.what());
            installer.status.store(StatusDownloadError);
            break;
        }
        {
            boost::system::error_code error;
            const fs::path file = SystemPath(installer.filePath);
            product.verifiedTime = fs::last_write_time(file, error);
            product.verifiedSize = error ? -1 : fileSize(file);
            product.verifiedRelease = product.downloadingRelease;
        }
        installer.status.store(StatusInstallerAvailable);
        EventSource<DownloadProgressEvent>::Notify(DownloadProgressEvent{key, 1.0, true, false});
        if (product.description.permalink != installer.url)
            RefreshProduct(key);
        break;
    case DownloadState::Failed:
        installer.status.store(StatusDownloadError);
        if (downloader.failedVerification())
            ReportOutcome(product, product.description.latestVersion, "refused", 0);
        break;
    }
}

bool UpdateManager::InstallerRunning()
{
    return InstallThread::Exists() && InstallThread::Instance()->IsInstalling();
}

void UpdateManager::ProcessCompletedInstalls()
{
    InstallThread* thread = InstallThread::Instance();
    while (Installer* done = thread->PopCompleted())
    {
        const int32_t status = done->status.load();
        const ProductKey key = done->key;
        const auto found = products.find(key);
        if (found == products.end())
        {
            CLog::Instance()->log(channel, LOG_ERROR, " Could not find product information for ", key.id,
                                  " to process completed installer");
            return;
        }
        CLog::Instance()->log(channel, LOG_INFO, "Installation of ", found->second.description.name,
                              Platform::ToUtf8(done->filePath), " complete with status ", StatusName(status));
        if (status == StatusInstallComplete || status == StatusError)
            ReportOutcome(found->second, found->second.description.latestVersion,
                          status == StatusInstallComplete ? "complete" : "error",
                          status == StatusInstallComplete ? 0 : static_cast<long long>(done->exitCode.load()));
        if (status == StatusInstallComplete)
            RememberInstalled(found->second);
        NotifyProductChanged(key);
        RefreshProduct(key);
        const bool success = found->second.installer.status.load() == StatusUpToDate;
        EventSource<InstallFinishedEvent>::Notify(InstallFinishedEvent{key, success, false});
        CLog::Instance()->log(channel, LOG_NOTICE, "Install of product '", key.type, "/", key.id, "' ",
                              success ? "succeeded" : "failed or was cancelled");
    }
}

void UpdateManager::ReportOutcome(const ProductInfo& product, const std::string& version, const char* outcome,
                                  long long code) const
{
    InstallOutcome report = reportBase;
    report.type = product.description.key.type;
    report.sku = product.description.key.id;
    report.version = version;
    report.outcome = outcome;
    report.code = code;
    report.delivery = InstallDelivery(product);
    InstallReportSender::Send(serverUrl, report);
}

std::string UpdateManager::InstallDelivery(const ProductInfo& product)
{
    // An installer found complete in Downloads, from an earlier run, counts as whole.
    return product.downloader && product.downloader->rebuiltFromPatch() ? "patch" : "whole";
}
}
