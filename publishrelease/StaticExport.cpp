#include "publishrelease/StaticExport.h"

#include "publishrelease/NginxServerBlock.h"
#include "releasefolder/AtomicFile.h"
#include "releasefolder/ResourceEntry.h"
#include "releasefolder/SafeName.h"
#include "updatemanager/src/FileChecksum.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <boost/filesystem/operations.hpp>

#include <iostream>
#include <set>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
namespace
{
const char* const kMarker = ".korvane-export";

void PrepareOutput(const fs::path& output)
{
    fs::create_directories(output);
    const bool earlierExport = fs::exists(output / kMarker);
    if (!earlierExport && !fs::is_empty(output))
        throw std::runtime_error(output.string() + " is neither empty nor an earlier export; choose another folder");
    for (const char* folder : {"answers", "installers", "errors"})
        fs::remove_all(output / folder);
    AtomicFile::Write(output / kMarker, "written by publish-release --export\n");
}

void PlaceInstaller(const fs::path& source, const fs::path& target)
{
    fs::create_directories(target.parent_path());
    boost::system::error_code error;
    fs::create_hard_link(source, target, error);
    if (error)
        AtomicFile::Copy(source, target);
}

void WriteErrorBodies(const fs::path& output)
{
    const std::pair<const char*, const char*> errors[] = {
        {"400", "bad request"}, {"403", "forbidden"}, {"404", "not found"}, {"405", "method not allowed"}};
    for (const auto& [code, text] : errors)
        AtomicFile::Write(output / "errors" / (std::string(code) + ".json"),
                          std::string("{\"error\":\"") + text + "\"}\n");
}
} // namespace

StaticExport::StaticExport(const ReleaseFolder& folder, const std::string& publicUrl, const std::string& listen)
    : folder(folder), publicUrl(publicUrl), listen(listen)
{
    // The answers name the installers under this address; the updater fetches over HTTP(S) only.
    Poco::URI uri;
    try
    {
        uri = Poco::URI(publicUrl);
    }
    catch (const Poco::SyntaxException&)
    {
    }
    if ((uri.getScheme() != "http" && uri.getScheme() != "https") || uri.getHost().empty())
        throw std::runtime_error("--public-url '" + publicUrl + "' must be an http:// or https:// address");
}

int StaticExport::Write(const fs::path& output) const
{
    const fs::path root = fs::absolute(output);
    PrepareOutput(root);
    WriteErrorBodies(root);

    int answers = 0;
    std::set<std::string> placed;
    for (const std::string& channel : folder.Channels())
    {
        for (const std::string& sku : folder.Products(channel))
        {
            const std::optional<ReleaseRecord> record = folder.LoadOrReport(channel, sku, std::cerr, "publish-release");
            if (!record || !IsSafeName(record->type))
                continue;
            const fs::path installer = folder.InstallerFile(record->installer);
            if (placed.insert(record->installer).second)
                PlaceInstaller(installer, root / fs::path(record->installer));
            // The export is fixed at writing time: the checksum is the file's now.
            const Poco::JSON::Object::Ptr entry =
                ResourceEntry::Build(*record, ResourceEntry::Permalink(publicUrl, record->installer),
                                     fs::file_size(installer), UpdateManager::computeChecksum(installer));
            const std::string answer = ResourceEntry::Answer({entry}) + "\n";
            std::set<std::string> ids{record->sku};
            if (!record->productId.empty())
                ids.insert(record->productId);
            for (const std::string& id : ids)
            {
                AtomicFile::Write(root / "answers" / channel / "api" / "resources" / record->type / id / "windows" /
                                      "latest",
                                  answer);
                ++answers;
            }
        }
    }
    AtomicFile::Write(root / "nginx-server.conf", NginxServerBlock::Text(root.string(), listen));
    return answers;
}
} // namespace Korvane::Releases
