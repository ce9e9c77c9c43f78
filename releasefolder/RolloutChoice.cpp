#include "releasefolder/RolloutChoice.h"

namespace Korvane::Releases
{
std::optional<int> RolloutChoice::ParseBucket(const std::string& text)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos ||
        (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    return std::stoi(text);
}

const ReleaseRecord* RolloutChoice::Served(const ReleaseRecord& record, std::optional<int> bucket,
                                           const Poco::Timestamp& now)
{
    return Served(record, record.rollout.ShareAt(record.published, now), bucket);
}

const ReleaseRecord* RolloutChoice::Served(const ReleaseRecord& record, int share, std::optional<int> bucket)
{
    if (share >= 100 || (bucket && *bucket < share * kBuckets / 100))
        return &record;
    return record.previous.get();
}
} // namespace Korvane::Releases
