#include "releasefolder/RecordStatement.h"

#include <stdexcept>

namespace Korvane::Releases
{
UpdateManager::ReleaseStatement RecordStatement::Of(const ReleaseRecord& record)
{
    const std::optional<UpdateManager::ReleaseStatement::Kind> kind =
        UpdateManager::ReleaseStatement::ParseKind(record.kind);
    if (!kind)
        throw std::runtime_error("release " + record.version + " of " + record.sku + " names no kind the updater knows ('" +
                                 record.kind + "')");
    UpdateManager::ReleaseStatement statement;
    statement.sku = record.sku;
    statement.version = record.version;
    statement.kind = *kind;
    statement.size = record.size;
    statement.sha256 = record.sha256;
    statement.extensions = record.extensions;
    return statement;
}

void RecordStatement::Sign(ReleaseRecord& record, const ReleaseSigningKey& key)
{
    const UpdateManager::ReleaseStatement statement = Of(record);
    const std::string bytes = statement.Bytes();
    if (bytes.empty())
        throw std::runtime_error("release " + record.version + " of " + record.sku +
                                 " cannot be signed (an empty installer, or a SKU or version with spaces)");
    std::string extendedSignature;
    if (statement.extensions.Any())
    {
        const std::string extended = statement.ExtendedBytes();
        if (extended.empty())
            throw std::runtime_error("the extension lines of release " + record.version + " of " + record.sku +
                                     " cannot be signed");
        extendedSignature = key.Sign(extended);
    }
    record.signature = key.Sign(bytes);
    record.extendedSignature = extendedSignature;
}
} // namespace Korvane::Releases
