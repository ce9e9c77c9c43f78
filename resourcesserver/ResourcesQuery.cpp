#include "resourcesserver/ResourcesQuery.h"

#include "releasefolder/ResourceEntry.h"
#include "releasefolder/RolloutChoice.h"
#include "releasefolder/SafeName.h"

#include <iostream>
#include <memory>
#include <set>

namespace Korvane::Releases
{
ResourcesQuery::ResourcesQuery(ServerContext& context) : context(context) {}

std::string ResourcesQuery::Answer(const std::string& type, const std::vector<std::string>& ids,
                                   const std::string& affinity, std::optional<int> bucket)
{
    const Poco::Timestamp now;
    std::vector<Poco::JSON::Object::Ptr> entries;
    std::set<std::string> answered;
    for (const std::string& id : ids)
    {
        std::shared_ptr<const ReleaseRecord> current;
        if (!affinity.empty() && IsSafeName(affinity))
            current = context.index.Find(affinity, type, id);
        if (!current)
            current = context.index.Find(kDefaultChannel, type, id);
        const ReleaseRecord* record = current ? RolloutChoice::Served(*current, bucket, now) : nullptr;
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
        if (const auto patches = record->patches.AnswerList(context.permalinkBase, context.folder))
            entries.back()->set("patches", patches);
    }
    return ResourceEntry::Answer(entries);
}
} // namespace Korvane::Releases
