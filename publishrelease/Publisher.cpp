#include "publishrelease/Publisher.h"

#include "common/platform/FileVersion.h"
#include "publishrelease/InstallerContent.h"
#include "publishrelease/PatchPublisher.h"
#include "publishrelease/StepDownSigning.h"
#include "publishrelease/SilentStart.h"
#include "releasechange/ProductLock.h"
#include "releasechange/RolloutChange.h"
#include "releasefolder/AtomicFile.h"
#include "releasefolder/RecordStatement.h"
#include "releasefolder/SafeName.h"
#include "releasefolder/SignedRollout.h"
#include "releasefolder/Utf8Text.h"
#include "updatemanager/src/product/Version.h"
#include "updatemanager/src/verify/FileChecksum.h"
#include "updatemanager/src/verify/ReleaseStatement.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
namespace
{
// What an unreadable record still holds once bytes that are not UTF-8, what
// usually breaks one, are replaced; nothing when even that cannot be read.
std::optional<ReleaseRecord> ReadRepaired(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    try
    {
        return ReleaseRecord::FromJson(RepairedUtf8(text.str()));
    }
    catch (const std::runtime_error&)
    {
        return std::nullopt;
    }
}
} // namespace

Publisher::Publisher(const ReleaseFolder& folder) : folder(folder) {}

std::string Publisher::ReleaseVersion(const PublishRequest& request) const
{
    if (!request.version.empty())
        return request.version;
    std::string version;
    if (!GetFileVersion(request.installer, version))
        throw std::runtime_error("the installer " + request.installer +
                                 " has no version resource: give the version with --version");
    if (!IsReleaseVersion(version))
        throw std::runtime_error("the installer's version resource reads '" + version +
                                 "', which the updater cannot use: give the version with --version");
    return version;
}

void Publisher::RequireSigningAsTheFolder(const PublishRequest& request, const ReleaseSigningKey* signingKey) const
{
    if (signingKey != nullptr || request.allowUnsigned)
        return;
    for (const std::string& channel : folder.Channels())
        for (const std::string& sku : folder.Products(channel))
        {
            std::optional<ReleaseRecord> record;
            try
            {
                record = folder.Load(channel, sku);
            }
            catch (const std::runtime_error&)
            {
                continue;
            }
            if (record && !record->signature.empty())
                throw std::runtime_error("the current release " + record->sku + " " + record->version + " on " +
                                         record->channel + " in " + folder.Root().string() +
                                         " is signed, and updaters that check signatures refuse an unsigned "
                                         "one; give --signing-key KEY.pem, or --unsigned to publish unsigned");
        }
}

void Publisher::KeepRolledBack(ReleaseRecord& restored, const ReleaseRecord& current,
                               std::vector<std::string>& keepInstallers)
{
    restored.rolledBack = std::make_shared<ReleaseRecord>(current);
    restored.rolledBack->previous.reset();
    restored.rolledBack->rolledBack.reset();
    keepInstallers.push_back(current.installer);
}

ReleaseRecord Publisher::Publish(const PublishRequest& request, const ReleaseSigningKey* signingKey,
                                 std::string* installerKind) const
{
    const std::string version = ReleaseVersion(request);
    RequireSigningAsTheFolder(request, signingKey);
    ProductLock lock(folder.ProductFolder(request.channel, request.sku));
    folder.RemoveStrayRecordWrites(request.channel, request.sku);

    std::optional<ReleaseRecord> current;
    bool unreadable = false;
    try
    {
        current = folder.Load(request.channel, request.sku);
    }
    catch (const std::runtime_error& e)
    {
        if (!request.replace)
            throw std::runtime_error(std::string(e.what()) + "; use --replace to set it aside and publish anyway");
        unreadable = true;
    }
    if (current && !UpdateManager::IsOlderVersion(current->version, version) && !request.replace)
        throw std::runtime_error("version " + version + " is not newer than the current " + current->version + " of " +
                                 request.sku + " on " + request.channel + "; use --replace to publish it anyway");

    ReleaseRecord record;
    record.rollout = request.rollout;
    record.haltRule = request.haltRule;
    // Machines outside a partial rollout keep what they had: refused before
    // anything is written when that release is gone.
    record.previous = RolloutChange::PreviousFor(current ? &*current : nullptr, Poco::Timestamp());
    record.sku = request.sku;
    record.channel = request.channel;
    RolloutChange::RequireFallback(folder, record);
    record.productId = request.productId;
    record.name = request.name;
    record.type = request.type;
    record.channel = request.channel;
    record.version = version;
    record.platformMinVersion = request.platformMinVersion;
    record.platformMaxVersion = request.platformMaxVersion;
    record.platformDisplayVersion = request.platformDisplayVersion;
    record.releaseNotesHtml = request.releaseNotesHtml;
    record.links = request.links;
    record.published = Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::ISO8601_FORMAT);

    const std::string fileName = fs::path(request.installer).filename().string();
    record.installer = folder.NewInstallerLocation(request.channel, request.sku, version, fileName);
    const fs::path copy = folder.InstallerFile(record.installer);
    AtomicFile::Copy(request.installer, copy);
    record.size = static_cast<uint64_t>(UpdateManager::fileSize(copy));
    if (record.size == 0)
    {
        // What a pipe or device gave: nothing the updater could install.
        boost::system::error_code ignored;
        fs::remove_all(copy.parent_path(), ignored);
        throw std::runtime_error("the installer " + request.installer + " is empty");
    }
    if (!UpdateManager::computeDigests(copy, record.checksum, record.sha256))
        throw std::runtime_error("cannot read back " + copy.string());
    UpdateManager::ReleaseStatement::Kind kind = UpdateManager::ReleaseStatement::Kind::Program;
    SilentStart start;
    try
    {
        kind = InstallerContent::KindOf(copy, fileName);
        start = SilentStart::Choose(copy, kind, request.silentArgs);
    }
    catch (const std::runtime_error&)
    {
        boost::system::error_code ignored;
        fs::remove_all(copy.parent_path(), ignored);
        throw;
    }
    record.kind = UpdateManager::ReleaseStatement::KindName(kind);
    record.extensions.silent = start.words;
    if (installerKind != nullptr)
        *installerKind = start.description;
    if (signingKey != nullptr)
    {
        RecordStatement::Sign(record, *signingKey);
        StepDownSigning::SignFallbackOf(record, signingKey, std::cerr);
    }
    SignedRollout::Sign(record, signingKey);

    record.patches = PatchPublisher(folder, request.patches).Make(record, current);
    if (unreadable)
        std::cerr << "publish-release: the unreadable record is kept as "
                  << folder.SetAside(request.channel, request.sku).string() << std::endl;
    folder.Store(record);

    std::vector<std::string> keep{record.installer};
    if (record.previous)
        keep.push_back(record.previous->installer);
    for (const std::string& source : PatchPublisher::KeptInstallers(record.patches))
        keep.push_back(source);
    folder.PruneInstallers(record.channel, record.sku, keep);
    return record;
}

ReleaseRecord Publisher::Rollback(const std::string& channel, const std::string& sku,
                                  const ReleaseSigningKey* signingKey) const
{
    // A mistyped SKU or channel must leave no folder behind.
    if (!IsSafeName(channel) || !IsSafeName(sku) || !fs::exists(folder.RecordPath(channel, sku)))
        throw std::runtime_error("no release of " + sku + " on " + channel);
    ProductLock lock(folder.ProductFolder(channel, sku));
    folder.RemoveStrayRecordWrites(channel, sku);
    std::optional<ReleaseRecord> current;
    bool unreadable = false;
    try
    {
        current = folder.Load(channel, sku);
    }
    catch (const std::runtime_error& e)
    {
        current = ReadRepaired(folder.RecordPath(channel, sku));
        if (!current || !current->previous)
            throw std::runtime_error(std::string(e.what()) +
                                     ", and no release to roll back to can be read from it; publish one with --replace");
        unreadable = true;
    }
    if (!current)
        throw std::runtime_error("no release of " + sku + " on " + channel);
    if (!current->previous)
        throw std::runtime_error("no previous release of " + sku + " on " + channel + " to roll back to");
    ReleaseRecord restored = *current->previous;
    restored.rollout = RolloutPlan();
    SignedRollout::Sign(restored, nullptr);
    if (!fs::is_regular_file(folder.InstallerFile(restored.installer)))
        throw std::runtime_error("the previous installer " + restored.installer + " is missing");
    if (unreadable)
        std::cerr << "publish-release: the unreadable record is kept as " << folder.SetAside(channel, sku).string()
                  << std::endl;
    restored.patches = PatchPublisher::WithoutMissingSources(restored.patches, folder);
    if (!current->signature.empty())
        StepDownSigning::Sign(restored, current->version, signingKey, std::cerr);
    std::vector<std::string> keep = PatchPublisher::KeptInstallers(restored.patches);
    keep.push_back(restored.installer);
    KeepRolledBack(restored, *current, keep);
    folder.Store(restored);
    folder.PruneInstallers(channel, sku, keep);
    return restored;
}
} // namespace Korvane::Releases
