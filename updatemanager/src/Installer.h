#pragma once

#include "updatemanager/src/ProductKey.h"
#include "updatemanager/src/ProductStatus.h"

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

    bool initialised = false;
    ProductKey key;
    std::string url;
    std::wstring filePath;
    std::wstring uninstallerPath;
    int64_t bytesOnDisk = 0;
    std::atomic<int32_t> status{StatusError};
    bool silent = false;
    std::string installerArguments;
    std::string installTarget;
    std::atomic<double> installProgress{-1.0};

    // Confirm file beside the installer (ConfirmFile.cpp).
    std::wstring ConfirmFilePath() const;
    void WriteConfirmFile(const std::string& checksum, const std::string& extension) const;
    int64_t ReadConfirmedSize() const;
    std::string InstallerExtension() const;
};
}
