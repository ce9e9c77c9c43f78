#include "publishrelease/InstallerContent.h"

#include "updatemanager/src/install/MsiPackage.h"

#include <stdexcept>

namespace Korvane::Releases
{
UpdateManager::ReleaseStatement::Kind InstallerContent::KindOf(const boost::filesystem::path& file,
                                                              const std::string& fileName)
{
    using UpdateManager::MsiPackage;
    using Kind = UpdateManager::ReleaseStatement::Kind;
    const Kind byName =
        UpdateManager::ReleaseStatement::KindOfExtension(boost::filesystem::path(fileName).extension().string());
    const MsiPackage::Content content = MsiPackage::Examine(file);
    if (content == MsiPackage::Content::Unreadable)
        throw std::runtime_error("cannot read back " + file.string());
    const bool package = content == MsiPackage::Content::Package;
    if (byName == Kind::Msi && !package)
        throw std::runtime_error("the installer " + fileName + " is named .msi but is not a Windows Installer package");
    if (byName != Kind::Msi && package)
        throw std::runtime_error("the installer " + fileName +
                                 " is a Windows Installer package: its name must end in .msi");
    return byName;
}
}
