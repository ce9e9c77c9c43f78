#include "releasefolder/ResourceEntry.h"

#include <Poco/JSON/Array.h>
#include <Poco/URI.h>

#include <sstream>

namespace Korvane::Releases
{
namespace
{
void SetIfPresent(Poco::JSON::Object& entry, const std::string& name, const std::string& value)
{
    if (!value.empty())
        entry.set(name, value);
}
} // namespace

Poco::JSON::Object::Ptr ResourceEntry::Build(const ReleaseRecord& record, const std::string& permalink, uint64_t size,
                                             const std::string& checksum)
{
    Poco::JSON::Object::Ptr entry = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    entry->set("product_sku", record.sku);
    SetIfPresent(*entry, "product_id", record.productId);
    entry->set("name", record.name.empty() ? record.sku : record.name);
    entry->set("version", record.version);
    entry->set("permalink", permalink);
    entry->set("size", size);
    entry->set("checksum", checksum);
    // What the maker signed, for signed releases only; updaters built without
    // release keys ignore it.
    if (!record.signature.empty())
    {
        entry->set("sha256", record.sha256);
        entry->set("kind", record.kind);
        entry->set("signature", record.signature);
    }
    // The signed extension lines and their signature, when the release has any.
    for (const auto& line : UpdateManager::ReleaseStatement::ExtensionLines())
        SetIfPresent(*entry, line.name, record.extensions.*line.value);
    SetIfPresent(*entry, "signature_v2", record.extendedSignature);
    SetIfPresent(*entry, "platform_min_version", record.platformMinVersion);
    SetIfPresent(*entry, "platform_max_version", record.platformMaxVersion);
    SetIfPresent(*entry, "platform_display_version", record.platformDisplayVersion);
    SetIfPresent(*entry, "release_notes_html", record.releaseNotesHtml);

    Poco::JSON::Object::Ptr links = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    for (const auto& [name, href] : record.links)
    {
        if (href.empty())
            continue;
        Poco::JSON::Object::Ptr link = new Poco::JSON::Object;
        link->set("href", href);
        links->set(name, link);
    }
    if (links->size() > 0)
        entry->set("links", links);
    const auto page = record.links.find("product_page");
    if (page == record.links.end() || page->second.empty())
        entry->set("resources_site_link", "");
    return entry;
}

std::string ResourceEntry::Answer(const std::vector<Poco::JSON::Object::Ptr>& entries)
{
    Poco::JSON::Array::Ptr resources = new Poco::JSON::Array;
    for (const Poco::JSON::Object::Ptr& entry : entries)
        resources->add(entry);
    Poco::JSON::Object answer;
    answer.set("resources", resources);
    std::ostringstream out;
    answer.stringify(out);
    return out.str();
}

std::string ResourceEntry::Permalink(const std::string& base, const std::string& location)
{
    std::string link = base;
    while (!link.empty() && link.back() == '/')
        link.pop_back();
    std::istringstream segments(location);
    std::string segment;
    while (std::getline(segments, segment, '/'))
    {
        std::string encoded;
        Poco::URI::encode(segment, "/?#[]@!$&'()*+,;=%:", encoded);
        link += "/" + encoded;
    }
    return link;
}
} // namespace Korvane::Releases
