#pragma once

#include "common/platform/Registry.h"
#include "updatemanager/src/scanner/VersionFinder.h"

#include <optional>
#include <string>

namespace Korvane::UpdateManager
{
// Takes a folder from a registry value and reads the version resource of a
// file in it.
class RegKeyVersionFinder : public VersionFinder
{
public:
    // keyText is the key path followed by the value name, separated by its
    // last "/" or "\"; subFolder may be empty.
    RegKeyVersionFinder(const std::wstring& keyText, std::wstring fileName, std::wstring subFolder,
                        const Platform::IRegistry& registry = Platform::SystemRegistry());
    ~RegKeyVersionFinder() override = default;

    bool FindVersion(std::string& version, bool& fileExists) const override;

    const std::wstring& KeyPath() const { return keyPath; }
    const std::wstring& ValueName() const { return valueName; }

private:
    std::optional<Platform::RegistryRoot> ResolveHive() const;

    std::wstring keyPath;
    std::wstring valueName;
    std::wstring fileName;
    std::wstring subFolder;
    const Platform::IRegistry& registry;
};
}
