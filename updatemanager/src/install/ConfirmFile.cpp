#include "updatemanager/src/install/Installer.h"

#include "common/SystemPath.h"
#include "common/CLog.h"
#include "common/platform/TextConversion.h"
#include "updatemanager/src/parse/BoundedJson.h"
#include "updatemanager/src/verify/FileChecksum.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <stdexcept>

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace Korvane::UpdateManager
{
namespace
{
// Reads the confirm file; false when it cannot be opened or parsed, with the
// reason in error.
bool ReadConfirmTree(const fs::path& path, pt::ptree& tree, std::string& error)
{
    fs::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    try
    {
        ReadBoundedJson(in, tree, MaxJsonFileSize);
    }
    catch (const pt::json_parser_error& e)
    {
        error = e.message();
        return false;
    }
    return true;
}
}

std::wstring Installer::ConfirmFilePath() const
{
    return filePath + L".confirm";
}

void Installer::WriteConfirmFile(const std::string& checksum, const std::string& extension) const
{
    const fs::path installer = SystemPath(filePath);

    pt::ptree tree;
    tree.put("size", std::to_string(fileSize(installer)));
    tree.put("checksum", checksum.empty() ? computeChecksum(installer) : checksum);
    tree.put("extension", extension.empty() ? installer.extension().string() : extension);

    const fs::path confirm = SystemPath(ConfirmFilePath());
    fs::ofstream out(confirm, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("Cannot write " + Platform::ToUtf8(ConfirmFilePath()));
    pt::write_json(out, tree, true);
}

int64_t Installer::ReadConfirmedSize() const
{
    const std::string shownPath = Platform::ToUtf8(ConfirmFilePath());
    pt::ptree tree;
    std::string error;
    if (!ReadConfirmTree(SystemPath(ConfirmFilePath()), tree, error))
    {
        if (error.empty())
            CLog::Instance()->log("update_manager", LOG_ERROR, "Error reading confirm file ", shownPath);
        else
            CLog::Instance()->log("update_manager", LOG_ERROR, "Error reading confirm file ", shownPath, "(", error, ")");
        return 0;
    }
    return tree.get_optional<int64_t>("size").value_or(0);
}

std::string Installer::InstallerExtension() const
{
    const std::string nameExtension = SystemPath(filePath).extension().string();
    pt::ptree tree;
    std::string error;
    if (!ReadConfirmTree(SystemPath(ConfirmFilePath()), tree, error))
        return nameExtension;
    const std::string confirmed = tree.get<std::string>("extension", "");
    return confirmed.empty() ? nameExtension : confirmed;
}
}
