#include "updatemanager/src/scanner/RegKeyVersionFinder.h"

#include "common/CLog.h"
#include "common/platform/FileVersion.h"
#include "common/platform/TextConversion.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/path.hpp>

namespace Korvane::UpdateManager
{
using Platform::RegistryRoot;
using Platform::RegistryView;

RegKeyVersionFinder::RegKeyVersionFinder(const std::wstring& keyText, std::wstring fileName,
                                         std::wstring subFolder, const Platform::IRegistry& registry)
    : keyPath(keyText), valueName(keyText), fileName(std::move(fileName)), subFolder(std::move(subFolder)),
      registry(registry)
{
    const std::size_t separator = keyText.find_last_of(L"/\\");
    if (separator != std::wstring::npos)
    {
        keyPath = keyText.substr(0, separator);
        valueName = keyText.substr(separator + 1);
    }
}

std::optional<RegistryRoot> RegKeyVersionFinder::ResolveHive() const
{
    static const std::pair<const wchar_t*, RegistryRoot> hives[] = {
        {L"HKEY_CURRENT_USER", RegistryRoot::CurrentUser},
        {L"HKEY_LOCAL_MACHINE", RegistryRoot::LocalMachine},
        {L"HKEY_CLASSES_ROOT", RegistryRoot::ClassesRoot},
    };
    for (const auto& [name, root] : hives)
        if (boost::algorithm::istarts_with(keyPath, name))
            return root;
    return std::nullopt;
}

bool RegKeyVersionFinder::FindVersion(std::string& version, bool& fileExists) const
{
    fileExists = false;
    const std::optional<RegistryRoot> root = ResolveHive();
    if (!root)
    {
        CLog::Instance()->log("external", LOG_ERROR,
                              "Reg Key is none of {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}\n"
                              " The registrykey could not be resolved.");
        return false;
    }

    const std::size_t backslash = keyPath.find(L'\\');
    const std::wstring subKey = backslash == std::wstring::npos ? keyPath : keyPath.substr(backslash + 1);

    // A 32-bit process sees the 32-bit view by default; 64-bit products
    // register in the other one.
    std::string folder;
    if (!registry.ReadString(*root, subKey, valueName, RegistryView::View64, folder)
        && !registry.ReadString(*root, subKey, valueName, RegistryView::Default, folder))
        return false;

    boost::filesystem::path file(folder);
    if (!subFolder.empty())
        file /= Platform::ToSystemCodePage(subFolder);
    file /= Platform::ToSystemCodePage(fileName);

    fileExists = FileVersionFinder::Exists(file.string());
    const bool found = fileExists && GetFileVersion(file.string(), version);
    if (found)
        CLog::Instance()->log("update_manager", LOG_DEBUG, "RegKeyVersion: Found version ", version, " for item ",
                              Platform::ToSystemCodePage(keyPath), "/", Platform::ToSystemCodePage(valueName));
    return found;
}
}
