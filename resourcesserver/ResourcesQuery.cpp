#include "resourcesserver/ResourcesQuery.h"

#include "releasefolder/ResourceEntry.h"
#include "releasefolder/SafeName.h"

#include <iostream>
#include <set>
#include <stdexcept>

namespace Korvane::Releases
{
ResourcesQuery::ResourcesQuery(ServerContext& context) : context(context) {}

std::optional<ReleaseRecord> ResourcesQuery::Find(const std::string& channel, const std::string& type,
                                                  const std::string& id) const
{
    try
    {
        std::optional<ReleaseRecord> bySku = context.folder.Load(channel, id);
        if (bySku && bySku->type == type)
            return bySku;
        for (const std::string& sku : context.folder.Products(channel))
        {
            std::optional<ReleaseRecord> record = context.folder.Load(channel, sku);
            if (record && record->type == type && record->productId == id)
                return record;
        }
    }
    catch (const std::runtime_error& e)
    {
        // One unreadable record must not take the other products down.
        std::cerr << "resources-server: " << e.what() << std::endl;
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
