#pragma once

#include "releasefolder/ReleaseRecord.h"

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// One element of the "resources" array: exactly the members the updater
// reads. Optional members are left out when empty; "resources_site_link"
// stands in (empty) when there is no product page, because the updater then
// requires it.
class ResourceEntry
{
public:
    static Poco::JSON::Object::Ptr Build(const ReleaseRecord& record, const std::string& permalink, uint64_t size,
                                         const std::string& checksum);
    // {"resources": [entries...]} as compact JSON text.
    static std::string Answer(const std::vector<Poco::JSON::Object::Ptr>& entries);
    // base (scheme, optional user information, host, port, optional path
    // prefix) followed by the installer location, each segment encoded.
    static std::string Permalink(const std::string& base, const std::string& location);
};
} // namespace Korvane::Releases
