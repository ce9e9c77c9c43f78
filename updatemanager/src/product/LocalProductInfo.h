#pragma once

#include "updatemanager/src/product/ProductKey.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::UpdateManager
{
// What is known about a product on this computer.
struct LocalProductInfo
{
    ProductKey key;
    std::string name;
    std::string version;
    std::vector<std::string> uninstallerPaths;
    bool hasUninstaller = false;
    std::string uninstallerMinVersion;
    int32_t uninstallerIndex = 0;
    std::string installFolder;
    bool getResources = true;
    boost::property_tree::ptree properties;
    std::string prefsPath;

    LocalProductInfo() = default;
    LocalProductInfo(ProductKey key, std::string name, std::string version, std::string installFolder = {});

    // Recomputes hasUninstaller and uninstallerIndex from the candidate paths.
    void CheckUninstaller();
};
}
