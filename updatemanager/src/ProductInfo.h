#pragma once

#include "updatemanager/src/ProductDescription.h"
#include "updatemanager/src/download/BackgroundDownloader.h"
#include "updatemanager/src/install/Installer.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace Korvane::UpdateManager
{
// The manager's entry for one product. Copies copy the description and the
// installer but share the downloader, so a product keeps one downloader for
// its whole life in the map.
struct ProductInfo
{
    ProductDescription description;
    Installer installer;
    std::shared_ptr<BackgroundDownloader> downloader = std::make_shared<BackgroundDownloader>();
    // Size and modification time of the installer file as the downloader
    // verified it in this run (size -1: none), and the release (MD5 and
    // SHA-256) it was verified against. Any other file, or a file of another
    // release, is checked again before it is handed to the install thread.
    int64_t verifiedSize = -1;
    std::time_t verifiedTime = 0;
    std::string verifiedRelease;
    std::string downloadingRelease; // the release the running download checks against
    // Why the last resources request gave the product no description, for
    // the user; empty once one was taken.
    std::string descriptionProblem;
};
}
