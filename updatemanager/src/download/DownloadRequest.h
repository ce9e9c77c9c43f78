#pragma once

#include "updatemanager/src/delta/OfferedPatch.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::UpdateManager
{
// One installer download, copied by BackgroundDownloader::startDownload.
struct DownloadRequest
{
    std::string url;         // address of the installer
    std::string destination; // full path (UTF-8) of the file to write
    std::string checksum;    // expected MD5, 32 lower-case hex digits; empty when unknown
    int64_t expectedSize = 0; // announced size in bytes; 0 when unknown
    int64_t partialSize = 0;  // bytes the caller believes to be on disk already
    // A signed release: the file's SHA-256 (64 lower-case hex digits) and how
    // it will be used, "program" or "zip". Empty: nothing more is checked.
    std::string sha256;
    std::string kind;
    // Patches to the installer from baseInstaller (UTF-8 path of the kept
    // installer of the product, or empty); one whose source matches it is
    // tried before the whole installer when none of it is on disk.
    std::vector<OfferedPatch> patches;
    std::string baseInstaller;
    // A body of any other length than expectedSize is refused unwritten.
    bool exactSize = false;
};
}
