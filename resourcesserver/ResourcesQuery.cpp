#include "resourcesserver/ResourcesQuery.h"

#include "releasefolder/ResourceEntry.h"
#include "releasefolder/SafeName.h"

#include <iostream>
#include <set>

namespace Korvane::Releases
{
ResourcesQuery::ResourcesQuery(ServerContext& context) : context(context) {}

std::optional<ReleaseRecord> ResourcesQuery::Find(const std::string& channel, const std::string& type,
                                                  const std::string& id) const
{
    // Record by record: one that cannot be read must not hide the others.
    std::optional<ReleaseRecord> bySku = context.folder.LoadOrReport(channel, id, std::cerr, "resources-server");
    if (bySku && bySku->type == type)
        return bySku;
    for (const std::string& sku : context.folder.Products(channel))
    {
        std::optional<ReleaseRecord> record = context.folder.LoadOrReport(channel, sku, std::cerr, "resources-server");
        if (record && record->type == type && record->productId == id)
            return record;
    }
    return std::nullopt;
}

std::string ResourcesQuery::Answer(const std::string& type, const std::vector<std::string>& ids,
                                   const std::string& affinity)
{
    std::vector<Poco::JSON::Object::Ptr> entries;
    std::set<std::string> answered;
    for (const std::string& id : ids)
    {
        std::optional<ReleaseRecord> record;
        if (!affinity.empty() && IsSafeName(affinity))
            record = Find(affinity, type, id);
        if (!record)
            record = Find(kDefaultChannel, type, id);
        if (!record || !answered.insert(record->channel + "/" + record->sku).second)
            continue;
        const auto digest = context.checksums.Lookup(context.folder.InstallerFile(record->installer));
        if (!digest)
        {
            std::cerr << "resources-server: installer missing for " << record->sku << " on " << record->channel << ": "
                      << record->installer << std::endl;
            continue;
        }
        entries.push_back(ResourceEntry::Build(*record,
                                               ResourceEntry::Permalink(context.permalinkBase, record->installer),
                                               digest->size, digest->checksum));
    }
    return ResourceEntry::Answer(entries);
}
} // namespace Korvane::Releases
