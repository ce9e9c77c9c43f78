#include "resourcesserver/ResourcesQuery.h"

#include "releasefolder/ResourceEntry.h"
#include "releasefolder/RolloutChoice.h"
#include "releasefolder/SafeName.h"
#include "releasefolder/SignedRollout.h"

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
        Poco::JSON::Object::Ptr entry = EntryOf(*record);
        if (!entry)
            continue;
        // Every answer carries the release in rollout and its signed plan:
        // updaters that read it choose by their own bucket and clock.
        if (current->previous && !current->rollout.IsFull())
            if (const Poco::JSON::Object::Ptr inRollout = EntryOf(*current))
                if (const Poco::JSON::Object::Ptr member = SignedRollout::Member(*current, inRollout, now))
                    entry->set("rollout", member);
        entries.push_back(entry);
    }
    return ResourceEntry::Answer(entries);
}

Poco::JSON::Object::Ptr ResourcesQuery::EntryOf(const ReleaseRecord& record)
{
    const auto digest = context.checksums.Lookup(context.folder.InstallerFile(record.installer));
    if (!digest)
    {
        std::cerr << "resources-server: installer missing for " << record.sku << " on " << record.channel << ": "
                  << record.installer << std::endl;
        return nullptr;
    }
    Poco::JSON::Object::Ptr entry = ResourceEntry::Build(
        record, ResourceEntry::Permalink(context.permalinkBase, record.installer), digest->size, digest->checksum);
    if (const auto patches = record.patches.AnswerList(context.permalinkBase, context.folder))
        entry->set("patches", patches);
    return entry;
}
} // namespace Korvane::Releases
