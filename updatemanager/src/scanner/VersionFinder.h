#pragma once

#include <string>

namespace Korvane::UpdateManager
{
// Answers which version of one product is installed here.
class VersionFinder
{
public:
    virtual ~VersionFinder() = default;

    // Returns true with the version in version. fileExists tells whether the
    // file looked at exists, which separates "installed but unreadable" from
    // "not installed".
    virtual bool FindVersion(std::string& version, bool& fileExists) const = 0;
};
}
