#pragma once

#include <cstdint>
#include <string>

namespace Korvane::UpdateManager
{
enum ProductStatus : int32_t
{
    StatusUnknown = 0,
    StatusUpToDate = 1,
    StatusUpdateNeeded = 2,
    StatusWaitingForOtherDownloads = 3,
    StatusDownloadInProgress = 4,
    StatusDownloadPaused = 5,
    StatusDownloadInterrupted = 6,
    StatusDownloadError = 7,
    StatusInstallerAvailable = 8,
    StatusInstallerStart = 9,
    StatusInstallInProgress = 10,
    StatusInstallComplete = 11,
    StatusUninstallerStart = 12,
    StatusUninstallInProgress = 13,
    StatusUninstallComplete = 14,
    StatusOsNotSupported = 15,
    StatusError = 16,
};

// The fixed text of a status; "<error state unknown>" outside 0..16.
std::string StatusName(int32_t status);
}
