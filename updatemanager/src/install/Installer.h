#pragma once

#include "updatemanager/src/product/ProductKey.h"
#include "updatemanager/src/product/ProductStatus.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Korvane::UpdateManager
{
// The update-side state of one product. status and installProgress are atomic
// because the install thread writes them while the manager reads them.
class Installer
{
public:
    Installer() = default;
    virtual ~Installer() = default;
    // Copies take a snapshot of the atomics (Installer.cpp).
    Installer(const Installer& other);
    Installer& operator=(const Installer& other);

    bool initialised = false;
    ProductKey key;
    std::string url;
    std::wstring filePath;
    std::wstring uninstallerPath;
    int64_t bytesOnDisk = 0;
    std::atomic<int32_t> status{StatusError};
    bool silent = false;
    // The release's words for the silent start, as a part of a Windows
    // command line; empty: "/VERYSILENT" (msiexec's own for a package).
    std::string silentWords;
    std::string installerArguments;
    std::string installTarget;
    std::atomic<double> installProgress{-1.0};
    // The last installer's exit code (-1: it did not start), for its report.
    std::atomic<int64_t> exitCode{0};

    // Takes over the product's download URL and paths, then decides the status.
    void Setup(const std::string& url, const std::wstring& filePath, const std::wstring& uninstallerPath,
               int32_t status, const std::string& installed, const std::string& latest, const ProductKey& key);
    // The status decision from the versions and the installer and confirm
    // files on disk. A running download ("download in progress") is left alone.
    void UpdateStatus(const std::string& installed, const std::string& latest);

    // Confirm file beside the installer (ConfirmFile.cpp).
    std::wstring ConfirmFilePath() const;
    void WriteConfirmFile(const std::string& checksum, const std::string& extension) const;
    int64_t ReadConfirmedSize() const;
    std::string InstallerExtension() const;
};
}
