#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::Releases
{
class ReleaseFolder;

// The patches that rebuild a release's installer from earlier installers of
// its product and channel, and those earlier installers, kept in the
// releases folder so that the next publish can make its patches from them.
class ReleasePatches
{
public:
    struct Patch
    {
        std::string sourceSha256; // of the installer the patch starts from
        std::string file;         // location relative to the releases folder, '/'-separated
        uint64_t size = 0;
        std::string checksum; // MD5
        std::string sha256;
    };
    struct Source
    {
        std::string installer; // location relative to the releases folder
        std::string sha256;
    };

    std::vector<Patch> patches;
    // Newest first.
    std::vector<Source> sources;

    // The record's members "patches" and "patch_sources" (left out when empty).
    void WriteTo(Poco::JSON::Object& record) const;
    // Items that lack a member are skipped: an unreadable patch is no patch.
    static ReleasePatches ReadFrom(const Poco::JSON::Object::Ptr& record);

    // The answer's "patches" list: the patches whose file is in the folder,
    // addressed under base. Null when there are none.
    Poco::JSON::Array::Ptr AnswerList(const std::string& base, const ReleaseFolder& folder) const;
};
} // namespace Korvane::Releases
