#pragma once

#include "updatemanager/src/BackgroundDownloader.h"
#include "updatemanager/src/Installer.h"
#include "updatemanager/src/ProductDescription.h"

#include <memory>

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
};
}
