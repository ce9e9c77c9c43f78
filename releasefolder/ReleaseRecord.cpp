#include "releasefolder/ReleaseRecord.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <sstream>
#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
std::string Text(const Poco::JSON::Object::Ptr& object, const std::string& name)
{
    return object->has(name) && !object->isNull(name) ? object->getValue<std::string>(name) : std::string();
}

// Only what a release has: records without extensions stay as they were.
void WriteExtensions(Poco::JSON::Object& object, const ReleaseRecord& record)
{
    for (const auto& line : UpdateManager::ReleaseStatement::ExtensionLines())
        if (!(record.extensions.*line.value).empty())
            object.set(line.name, record.extensions.*line.value);
    if (!record.extendedSignature.empty())
        object.set("signature_v2", record.extendedSignature);
}

Poco::JSON::Object::Ptr ToObject(const ReleaseRecord& record, bool withPrevious)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    object->set("sku", record.sku);
    object->set("product_id", record.productId);
    object->set("name", record.name);
    object->set("type", record.type);
    object->set("channel", record.channel);
    object->set("version", record.version);
    object->set("installer", record.installer);
    object->set("size", record.size);
    object->set("checksum", record.checksum);
    object->set("sha256", record.sha256);
    object->set("kind", record.kind);
    object->set("signature", record.signature);
    WriteExtensions(*object, record);
    object->set("platform_min_version", record.platformMinVersion);
    object->set("platform_max_version", record.platformMaxVersion);
    object->set("platform_display_version", record.platformDisplayVersion);
    object->set("release_notes_html", record.releaseNotesHtml);
    Poco::JSON::Object::Ptr links = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    for (const auto& [name, href] : record.links)
        links->set(name, href);
    object->set("links", links);
    object->set("published", record.published);
    if (!record.rollout.IsFull())
        object->set("rollout", record.rollout.ToObject());
    record.patches.WriteTo(*object);
    if (record.haltRule)
        object->set("halt_rule", record.haltRule->ToObject());
    if (withPrevious && record.previous)
        object->set("previous", ToObject(*record.previous, false));
    return object;
}

ReleaseRecord FromObject(const Poco::JSON::Object::Ptr& object)
{
    ReleaseRecord record;
    record.sku = Text(object, "sku");
    record.productId = Text(object, "product_id");
    record.name = Text(object, "name");
    record.type = Text(object, "type");
    record.channel = Text(object, "channel");
    record.version = Text(object, "version");
    record.installer = Text(object, "installer");
    record.size = object->has("size") ? object->getValue<uint64_t>("size") : 0;
    record.checksum = Text(object, "checksum");
    record.sha256 = Text(object, "sha256");
    record.kind = Text(object, "kind");
    record.signature = Text(object, "signature");
    for (const auto& line : UpdateManager::ReleaseStatement::ExtensionLines())
        record.extensions.*line.value = Text(object, line.name);
    record.extendedSignature = Text(object, "signature_v2");
    record.platformMinVersion = Text(object, "platform_min_version");
    record.platformMaxVersion = Text(object, "platform_max_version");
    record.platformDisplayVersion = Text(object, "platform_display_version");
    record.releaseNotesHtml = Text(object, "release_notes_html");
    if (const Poco::JSON::Object::Ptr links = object->getObject("links"))
        for (const auto& [name, value] : *links)
            record.links[name] = value.toString();
    record.published = Text(object, "published");
    if (object->has("rollout"))
        record.rollout = RolloutPlan::FromObject(object->getObject("rollout"));
    record.patches = ReleasePatches::ReadFrom(object);
    if (object->has("halt_rule"))
        record.haltRule = HaltRule::FromObject(object->getObject("halt_rule"));
    if (const Poco::JSON::Object::Ptr previous = object->getObject("previous"))
        record.previous = std::make_shared<ReleaseRecord>(FromObject(previous));
    if (record.sku.empty() || record.version.empty() || record.installer.empty() || record.channel.empty())
        throw std::runtime_error("release record without sku, channel, version or installer");
    return record;
}
} // namespace

std::string ReleaseRecord::ToJson() const
{
    std::ostringstream out;
    ToObject(*this, true)->stringify(out, 2);
    out << '\n';
    return out.str();
}

ReleaseRecord ReleaseRecord::FromJson(const std::string& text)
{
    try
    {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(text);
        const Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!object)
            throw std::runtime_error("release record is not a JSON object");
        return FromObject(object);
    }
    catch (const Poco::Exception& e)
    {
        throw std::runtime_error("unreadable release record: " + e.displayText());
    }
}
} // namespace Korvane::Releases
