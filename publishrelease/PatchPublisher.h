#pragma once

#include "publishrelease/PatchSettings.h"
#include "releasefolder/ReleaseFolder.h"

#include <optional>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// The patches of a new release, made from the last few earlier installers of
// its product and channel and written beside its installer. Each is written
// atomically before the record that names it: a killed publish leaves at
// most a file that no record serves.
class PatchPublisher
{
public:
    PatchPublisher(const ReleaseFolder& folder, PatchSettings settings);

    // record: the new release, its installer copied in and measured;
    // current: the release it replaces. Throws std::runtime_error when a
    // write fails.
    ReleasePatches Make(const ReleaseRecord& record, const std::optional<ReleaseRecord>& current) const;

    // The installer locations that patches' sources keep in the folder.
    static std::vector<std::string> KeptInstallers(const ReleasePatches& patches);
    // The sources of patches whose installer is still in the folder.
    static ReleasePatches WithoutMissingSources(ReleasePatches patches, const ReleaseFolder& folder);

private:
    const ReleaseFolder& folder;
    const PatchSettings settings;
};
} // namespace Korvane::Releases
