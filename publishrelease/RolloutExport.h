#pragma once

#include "releasefolder/ReleaseRecord.h"

#include <Poco/Timestamp.h>

#include <string>

namespace Korvane::Releases
{
// How a static export answers a product in a partial rollout. nginx cannot
// compare numbers, so the bucket header is mapped to its group of ten
// (bucket / 10, 0 to 99): a group below the share in percent is inside it.
// Each group inside the share has a copy of the answer with the current
// release under rollout/CHANNEL/GROUP/; the plain answer file is what
// everyone else gets. This serves updaters that predate the signed plan
// (SignedRollout), for which a schedule is fixed at export time; newer ones
// choose from the plain answer by themselves.
class RolloutExport
{
public:
    static constexpr const char* kFolder = "rollout";

    struct Answers
    {
        // For machines without a bucket or outside the share; null: none.
        const ReleaseRecord* everyone = nullptr;
        // For the groups 0 .. groups-1; none when groups is 0.
        const ReleaseRecord* inShare = nullptr;
        int groups = 0;
    };
    static Answers Choose(const ReleaseRecord& record, const Poco::Timestamp& now);
    // The export's folder for one group of a channel, relative to its top.
    static std::string GroupFolder(const std::string& channel, int group);
};
} // namespace Korvane::Releases
