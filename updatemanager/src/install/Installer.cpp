#include "updatemanager/src/install/Installer.h"

#include "common/SystemPath.h"
#include "common/CLog.h"
#include "updatemanager/src/product/Version.h"
#include "updatemanager/src/verify/FileChecksum.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

namespace fs = boost::filesystem;

namespace Korvane::UpdateManager
{
namespace
{
const char* const channel = "update_manager";

// Whether path exists; a check that fails is logged and counts as "no".
bool CheckedExists(const fs::path& path)
{
    try
    {
        return fs::exists(path);
    }
    catch (const fs::filesystem_error& e)
    {
        CLog::Instance()->log(channel, LOG_WARNING, "Failed to check file existence. (", e.what(), ")");
        return false;
    }
}
}

Installer::Installer(const Installer& other)
    : initialised(other.initialised),
      key(other.key),
      url(other.url),
      filePath(other.filePath),
      uninstallerPath(other.uninstallerPath),
      bytesOnDisk(other.bytesOnDisk),
      status(other.status.load()),
      silent(other.silent),
      silentWords(other.silentWords),
      installerArguments(other.installerArguments),
      installTarget(other.installTarget),
      installProgress(other.installProgress.load()),
      exitCode(other.exitCode.load())
{
}

Installer& Installer::operator=(const Installer& other)
{
    if (this == &other)
        return *this;
    initialised = other.initialised;
    key = other.key;
    url = other.url;
    filePath = other.filePath;
    uninstallerPath = other.uninstallerPath;
    bytesOnDisk = other.bytesOnDisk;
    status.store(other.status.load());
    silent = other.silent;
    silentWords = other.silentWords;
    installerArguments = other.installerArguments;
    installTarget = other.installTarget;
    installProgress.store(other.installProgress.load());
    exitCode.store(other.exitCode.load());
    return *this;
}

void Installer::Setup(const std::string& newUrl, const std::wstring& newFilePath, const std::wstring& newUninstallerPath,
                      int32_t newStatus, const std::string& installed, const std::string& latest,
                      const ProductKey& newKey)
{
    key = newKey;
    url = newUrl;
    filePath = newFilePath;
    uninstallerPath = newUninstallerPath;
    status.store(newStatus);
    bytesOnDisk = 0;
    UpdateStatus(installed, latest);
    initialised = true;
}

void Installer::UpdateStatus(const std::string& installed, const std::string& latest)
{
    bytesOnDisk = 0;
    if (status.load() == StatusDownloadInProgress)
        return;

    const uint64_t latestVersion = ParseVersion(latest);
    if (latestVersion == 0)
    {
        status.store(StatusUnknown);
        return;
    }
    if (ParseVersion(installed) >= latestVersion)
    {
        status.store(StatusUpToDate);
        return;
    }

    // An empty path (no usable installer name) never names a file here.
    const fs::path installer = SystemPath(filePath);
    const fs::path confirm = SystemPath(ConfirmFilePath());
    const bool installerExists = !filePath.empty() && CheckedExists(installer);
    // A folder in the confirm file's place is no confirm file, and not ours to delete.
    boost::system::error_code ignored;
    const bool confirmExists = installerExists && CheckedExists(confirm) && !fs::is_directory(confirm, ignored);
    if (!installerExists)
    {
        status.store(StatusUpdateNeeded);
        return;
    }

    const int64_t size = fileSize(installer);
    if (confirmExists)
    {
        if (size != 0 && size == ReadConfirmedSize())
        {
            status.store(StatusInstallerAvailable);
            return;
        }
        boost::system::error_code error;
        fs::remove(confirm, error);
        if (error)
            CLog::Instance()->log(channel, LOG_ERROR, "Failed to remove ", confirm.string(), "(", error.message(), ")");
    }

    bytesOnDisk = size;
    if (status.load() != StatusDownloadInterrupted)
        status.store(StatusDownloadPaused);
}
}
