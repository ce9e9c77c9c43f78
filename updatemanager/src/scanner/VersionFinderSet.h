#pragma once

#include "updatemanager/src/scanner/VersionFinder.h"

#include <memory>
#include <string>
#include <vector>

namespace Korvane::UpdateManager
{
// The version finders of one product, asked in order until one finds a
// version.
class VersionFinderSet : public VersionFinder
{
public:
    // Version results with a fixed meaning.
    static const std::string Unknown;      // a product file exists, no version found
    static const std::string NotInstalled; // no product file exists

    VersionFinderSet() = default;
    ~VersionFinderSet() override = default;
    VersionFinderSet(VersionFinderSet&&) = default;
    VersionFinderSet& operator=(VersionFinderSet&&) = default;

    void Append(std::unique_ptr<VersionFinder> finder);
    std::size_t Size() const { return finders.size(); }

    bool FindVersion(std::string& version, bool& fileExists) const override;

private:
    std::vector<std::unique_ptr<VersionFinder>> finders;
};
}
