#include "releasefolder/ReleasePatches.h"

#include "releasefolder/ReleaseFolder.h"
#include "releasefolder/ResourceEntry.h"

#include <boost/filesystem/operations.hpp>

namespace Korvane::Releases
{
namespace
{
std::string Text(const Poco::JSON::Object::Ptr& object, const std::string& name)
{
    return object->has(name) && !object->isNull(name) ? object->getValue<std::string>(name) : std::string();
}
} // namespace

void ReleasePatches::WriteTo(Poco::JSON::Object& record) const
{
    if (!patches.empty())
    {
        Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
        for (const Patch& patch : patches)
        {
            Poco::JSON::Object::Ptr item = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
            item->set("source_sha256", patch.sourceSha256);
            item->set("file", patch.file);
            item->set("size", patch.size);
            item->set("checksum", patch.checksum);
            item->set("sha256", patch.sha256);
            list->add(item);
        }
        record.set("patches", list);
    }
    if (!sources.empty())
    {
        Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
        for (const Source& source : sources)
        {
            Poco::JSON::Object::Ptr item = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
            item->set("installer", source.installer);
            item->set("sha256", source.sha256);
            list->add(item);
        }
        record.set("patch_sources", list);
    }
}

ReleasePatches ReleasePatches::ReadFrom(const Poco::JSON::Object::Ptr& record)
{
    ReleasePatches read;
    if (const Poco::JSON::Array::Ptr list = record->getArray("patches"))
        for (std::size_t i = 0; i < list->size(); ++i)
        {
            const Poco::JSON::Object::Ptr item = list->getObject(static_cast<unsigned>(i));
            if (!item)
                continue;
            Patch patch;
            patch.sourceSha256 = Text(item, "source_sha256");
            patch.file = Text(item, "file");
            patch.size = item->has("size") ? item->getValue<uint64_t>("size") : 0;
            patch.checksum = Text(item, "checksum");
            patch.sha256 = Text(item, "sha256");
            if (!patch.sourceSha256.empty() && !patch.file.empty() && patch.size > 0 && !patch.checksum.empty())
                read.patches.push_back(patch);
        }
    if (const Poco::JSON::Array::Ptr list = record->getArray("patch_sources"))
        for (std::size_t i = 0; i < list->size(); ++i)
        {
            const Poco::JSON::Object::Ptr item = list->getObject(static_cast<unsigned>(i));
            if (!item)
                continue;
            Source source{Text(item, "installer"), Text(item, "sha256")};
            if (!source.installer.empty() && !source.sha256.empty())
                read.sources.push_back(source);
        }
    return read;
}

Poco::JSON::Array::Ptr ReleasePatches::AnswerList(const std::string& base, const ReleaseFolder& folder) const
{
    Poco::JSON::Array::Ptr list;
    for (const Patch& patch : patches)
    {
        boost::system::error_code error;
        if (!boost::filesystem::is_regular_file(folder.InstallerFile(patch.file), error))
            continue;
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        item->set("source_sha256", patch.sourceSha256);
        item->set("permalink", ResourceEntry::Permalink(base, patch.file));
        item->set("size", patch.size);
        item->set("checksum", patch.checksum);
        if (!list)
            list = new Poco::JSON::Array;
        list->add(item);
    }
    return list;
}
} // namespace Korvane::Releases
