#pragma once

#include "releasefolder/ReleaseRecord.h"

#include <Poco/Timestamp.h>

#include <optional>
#include <string>

namespace Korvane::Releases
{
// Which release a machine gets while a product is rolled out: the current
// one when its bucket is below the share (percent x 10), else the release the
// current one replaced. A machine without a bucket gets the current release
// at a share of 100 only.
class RolloutChoice
{
public:
    static constexpr int kBuckets = 1000;

    // The bucket a request header carries: a number from 0 to 999 written
    // plainly (no sign, no leading zero, nothing around it). Anything else
    // counts as no bucket.
    static std::optional<int> ParseBucket(const std::string& text);

    // The record to answer with; null when the machine is outside the share
    // and the record keeps no previous release to give it instead.
    static const ReleaseRecord* Served(const ReleaseRecord& record, std::optional<int> bucket,
                                       const Poco::Timestamp& now);
    // The same for a share already worked out.
    static const ReleaseRecord* Served(const ReleaseRecord& record, int share, std::optional<int> bucket);
};
} // namespace Korvane::Releases
