#include "publishrelease/Publisher.h"

#include "common/platform/FileVersion.h"
#include "publishrelease/ProductLock.h"
#include "releasefolder/AtomicFile.h"
#include "releasefolder/SafeName.h"
#include "updatemanager/src/FileChecksum.h"
#include "updatemanager/src/ReleaseStatement.h"
#include "updatemanager/src/Version.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <boost/filesystem/operations.hpp>

#include <memory>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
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

ReleaseRecord Publisher::Publish(const PublishRequest& request, const ReleaseSigningKey* signingKey) const
{
    const std::string version = ReleaseVersion(request);
    ProductLock lock(folder.ProductFolder(request.channel, request.sku));

    const std::optional<ReleaseRecord> current = folder.Load(request.channel, request.sku);
    if (current && !UpdateManager::IsOlderVersion(current->version, version) && !request.replace)
        throw std::runtime_error("version " + version + " is not newer than the current " + current->version + " of " +
                                 request.sku + " on " + request.channel + "; use --replace to publish it anyway");

    ReleaseRecord record;
    record.sku = request.sku;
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
    if (!UpdateManager::computeDigests(copy, record.checksum, record.sha256))
        throw std::runtime_error("cannot read back " + copy.string());
    const UpdateManager::ReleaseStatement::Kind kind =
        UpdateManager::ReleaseStatement::KindOfExtension(fs::path(fileName).extension().string());
    record.kind = UpdateManager::ReleaseStatement::KindName(kind);
    if (signingKey != nullptr)
    {
        UpdateManager::ReleaseStatement statement;
        statement.sku = record.sku;
        statement.version = record.version;
        statement.kind = kind;
        statement.size = record.size;
        statement.sha256 = record.sha256;
        const std::string bytes = statement.Bytes();
        if (bytes.empty())
            throw std::runtime_error("an empty installer cannot be signed");
        record.signature = signingKey->Sign(bytes);
    }

    if (current)
    {
        record.previous = std::make_shared<ReleaseRecord>(*current);
        record.previous->previous.reset();
    }
    folder.Store(record);

    std::vector<std::string> keep{record.installer};
    if (current)
        keep.push_back(current->installer);
    folder.PruneInstallers(record.channel, record.sku, keep);
    return record;
}

ReleaseRecord Publisher::Rollback(const std::string& channel, const std::string& sku) const
{
    if (!IsSafeName(channel) || !IsSafeName(sku))
        throw std::runtime_error("no release of " + sku + " on " + channel);
    ProductLock lock(folder.ProductFolder(channel, sku));
    const std::optional<ReleaseRecord> current = folder.Load(channel, sku);
    if (!current)
        throw std::runtime_error("no release of " + sku + " on " + channel);
    if (!current->previous)
        throw std::runtime_error("no previous release of " + sku + " on " + channel + " to roll back to");
    const ReleaseRecord restored = *current->previous;
    if (!fs::is_regular_file(folder.InstallerFile(restored.installer)))
        throw std::runtime_error("the previous installer " + restored.installer + " is missing");
    folder.Store(restored);
    folder.PruneInstallers(channel, sku, {restored.installer});
    return restored;
}
} // namespace Korvane::Releases
