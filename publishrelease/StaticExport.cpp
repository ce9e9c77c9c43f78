#include "publishrelease/StaticExport.h"

#include "publishrelease/NginxServerBlock.h"
#include "publishrelease/RolloutExport.h"
#include "releasefolder/AtomicFile.h"
#include "releasefolder/ResourceEntry.h"
#include "releasefolder/SafeName.h"
#include "releasefolder/SignedRollout.h"
#include "updatemanager/src/verify/FileChecksum.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
namespace
{
const char* const kMarker = ".korvane-export";

// A hidden name beside the served path, for the export being written and
// for the link that replaces the served one.
fs::path Sibling(const fs::path& link, const std::string& kind)
{
    return link.parent_path() / fs::unique_path("." + link.filename().string() + kind + "%%%%%%%%");
}

// The path the export is served through: absolute, without a trailing separator.
fs::path ExportLink(const fs::path& output)
{
    fs::path link = fs::absolute(output).lexically_normal();
    while (link.filename() == ".")
        link = link.parent_path();
    if (!link.has_parent_path() || link == link.root_path())
        throw std::runtime_error(output.string() + " cannot hold an export; choose another folder");
    return link;
}

// The folder of the export served now, if any. An empty folder goes; anything
// that no export made is refused.
std::optional<fs::path> EarlierExport(const fs::path& link)
{
    const fs::file_status status = fs::symlink_status(link);
    if (!fs::exists(status))
        return std::nullopt;
    if (fs::is_symlink(status))
    {
        const fs::path target = fs::read_symlink(link);
        if (!target.has_parent_path() && fs::exists(link.parent_path() / target / kMarker))
            return link.parent_path() / target;
    }
    else if (fs::is_directory(status))
    {
        if (fs::is_empty(link))
        {
            fs::remove(link);
            return std::nullopt;
        }
        // Written in place by an earlier publish-release.
        if (fs::exists(link / kMarker))
            return link;
    }
    throw std::runtime_error(link.string() + " is neither empty nor an earlier export; choose another folder");
}

// Serves root through link from one rename(2) of a new link over the old one.
void SwitchTo(const fs::path& link, const fs::path& root, std::optional<fs::path>& previous)
{
    const fs::path temporary = Sibling(link, ".link-");
    fs::create_symlink(root.filename(), temporary);
    if (previous && *previous == link)
    {
        // An export written in place is a folder: it moves aside first, which
        // leaves nothing served for a moment, once.
        previous = Sibling(link, ".export-");
        fs::rename(link, *previous);
    }
    if (::rename(temporary.c_str(), link.c_str()) != 0)
    {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot switch " + link.string() + " to the new export: " + std::strerror(error));
    }
}

void PlaceInstaller(const fs::path& source, const fs::path& target)
{
    fs::create_directories(target.parent_path());
    boost::system::error_code error;
    fs::create_hard_link(source, target, error);
    if (error)
        AtomicFile::Copy(source, target);
}

// The first copy of an answer is written, the others are links to it.
void PlaceAnswer(const fs::path& first, const fs::path& target, const std::string& answer)
{
    if (target != first)
    {
        fs::create_directories(target.parent_path());
        boost::system::error_code error;
        fs::create_hard_link(first, target, error);
        if (!error)
            return;
    }
    AtomicFile::Write(target, answer);
}

// The bodies resources-server sends, byte for byte.
void WriteFixedBodies(const fs::path& output)
{
    const std::pair<const char*, const char*> errors[] = {
        {"400", "bad request"}, {"403", "forbidden"}, {"404", "not found"}, {"405", "method not allowed"}};
    for (const auto& [code, text] : errors)
        AtomicFile::Write(output / "errors" / (std::string(code) + ".json"),
                          std::string("{\"error\":\"") + text + "\"}");
    AtomicFile::Write(output / NginxServerBlock::kEmptyAnswerFile, ResourceEntry::Answer({}));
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
    // The new export is written beside the served one and switched in whole.
    const fs::path link = ExportLink(output);
    const std::string nginx = NginxServerBlock::Text(link.string(), listen);
    std::optional<fs::path> previous = EarlierExport(link);
    const fs::path root = Sibling(link, ".export-");
    fs::create_directory(root);
    bool switched = false;
    // Removed unless switched in: a failed export leaves the served one as it was.
    const auto discard = [&switched](const fs::path* folder) {
        boost::system::error_code ignored;
        if (!switched)
            fs::remove_all(*folder, ignored);
    };
    const std::unique_ptr<const fs::path, decltype(discard)> staging(&root, discard);
    AtomicFile::Write(root / kMarker, "written by publish-release --export\n");
    WriteFixedBodies(root);

    int answers = 0;
    std::set<std::string> placed;
    const Poco::Timestamp now;
    for (const std::string& channel : folder.Channels())
    {
        for (const std::string& sku : folder.Products(channel))
        {
            const std::optional<ReleaseRecord> record = folder.LoadOrReport(channel, sku, std::cerr, "publish-release");
            if (!record || !IsSafeName(record->type))
                continue;
            // The export is fixed at writing time: the checksums are the files' now.
            const auto entryOf = [&](const ReleaseRecord& release) {
                const fs::path installer = folder.InstallerFile(release.installer);
                if (placed.insert(release.installer).second)
                    PlaceInstaller(installer, root / fs::path(release.installer));
                Poco::JSON::Object::Ptr entry =
                    ResourceEntry::Build(release, ResourceEntry::Permalink(publicUrl, release.installer),
                                         fs::file_size(installer), UpdateManager::computeChecksum(installer));
                for (const ReleasePatches::Patch& patch : release.patches.patches)
                    if (placed.insert(patch.file).second && fs::is_regular_file(folder.InstallerFile(patch.file)))
                        PlaceInstaller(folder.InstallerFile(patch.file), root / fs::path(patch.file));
                if (const auto patches = release.patches.AnswerList(publicUrl, folder))
                    entry->set("patches", patches);
                return entry;
            };
            // The release in rollout and its signed plan ride in every answer,
            // so that updaters choose by their own bucket and clock and a
            // schedule advances without a new export.
            const Poco::JSON::Object::Ptr member =
                record->previous ? SignedRollout::Member(*record, entryOf(*record), now) : nullptr;
            const auto answerOf = [&](const ReleaseRecord* release) {
                if (!release)
                    return ResourceEntry::Answer({});
                Poco::JSON::Object::Ptr entry = entryOf(*release);
                if (member)
                    entry->set("rollout", member);
                return ResourceEntry::Answer({entry});
            };
            const RolloutExport::Answers chosen = RolloutExport::Choose(*record, now);
            const std::string answer = answerOf(chosen.everyone);
            const std::string inShare = chosen.groups > 0 ? answerOf(chosen.inShare) : std::string();
            if (const auto next = record->rollout.NextStep(record->published, now); next && !member)
                std::cerr << "publish-release: " << sku << " on " << channel
                          << " follows a rollout schedule; export again at "
                          << Poco::DateTimeFormatter::format(*next, Poco::DateTimeFormat::ISO8601_FORMAT)
                          << " for its next step" << std::endl;
            std::set<std::string> ids{record->sku};
            if (!record->productId.empty())
                ids.insert(record->productId);
            for (const std::string& id : ids)
            {
                const fs::path path = fs::path("api") / "resources" / record->type / id / "windows" / "latest";
                AtomicFile::Write(root / "answers" / channel / path, answer);
                // The default channel's answers also sit where the request
                // names them, so that any static host serves the export as it is.
                if (channel == kDefaultChannel)
                    PlaceAnswer(root / "answers" / channel / path, root / path, answer);
                ++answers;
                for (int group = 0; group < chosen.groups; ++group)
                    PlaceAnswer(root / RolloutExport::GroupFolder(channel, 0) / path,
                                root / RolloutExport::GroupFolder(channel, group) / path, inShare);
            }
        }
    }
    AtomicFile::Write(root / "nginx-server.conf", nginx);
    SwitchTo(link, root, previous);
    switched = true;
    if (previous)
    {
        boost::system::error_code ignored;
        fs::remove_all(*previous, ignored);
    }
    return answers;
}
} // namespace Korvane::Releases
