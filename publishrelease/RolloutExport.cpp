#include "publishrelease/RolloutExport.h"

#include "releasefolder/RolloutChoice.h"

namespace Korvane::Releases
{
RolloutExport::Answers RolloutExport::Choose(const ReleaseRecord& record, const Poco::Timestamp& now)
{
    const int share = record.rollout.ShareAt(record.published, now);
    Answers answers;
    answers.everyone = RolloutChoice::Served(record, share, std::nullopt);
    if (share > 0 && share < 100)
    {
        answers.inShare = &record;
        answers.groups = share;
    }
    return answers;
}

std::string RolloutExport::GroupFolder(const std::string& channel, int group)
{
    return std::string(kFolder) + "/" + channel + "/" + std::to_string(group);
}
} // namespace Korvane::Releases
