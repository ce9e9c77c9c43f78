#include "publishrelease/RolloutChangeCommand.h"

#include "publishrelease/StepDownSigning.h"
#include "releasechange/RolloutChange.h"

#include <Poco/Timestamp.h>

namespace Korvane::Releases
{
namespace
{
std::string Steps(const std::vector<int>& schedule)
{
    std::string text;
    for (const int step : schedule)
        text += (text.empty() ? "" : ",") + std::to_string(step);
    return text;
}
} // namespace

int RolloutChangeCommand::Run(const ReleaseFolder& folder, const std::string& channel, const std::string& sku,
                              const RolloutPlan& plan, const ReleaseSigningKey* signingKey, std::ostream& out,
                              std::ostream& err)
{
    const Poco::Timestamp now;
    // Read first only to choose the words; the change itself reads again under the lock.
    const std::optional<ReleaseRecord> before = folder.Load(channel, sku);
    RolloutPlan change = plan;
    if (before && plan.IsHalted())
    {
        const std::string name = before->sku + " " + before->version + " on " + before->channel;
        if (before->rollout.IsHalted())
        {
            out << name << ": already halted since " << before->rollout.HaltedAt() << ": "
                << before->rollout.HaltReason() << "\n";
            // A halt made without the key gets its step down signed now; the
            // halt itself stays as it was.
            if (signingKey != nullptr && StepDownSigning::FallbackNeedsSigning(*before))
            {
                const ReleaseRecord changed =
                    RolloutChange(folder).Apply(channel, sku, before->rollout, signingKey, [&](ReleaseRecord& record) {
                        StepDownSigning::SignFallbackOf(record, signingKey, err);
                    });
                out << "signed " << changed.previous->version << " as the step down from " << changed.version << "\n";
            }
            return 0;
        }
        if (!before->previous)
        {
            err << "publish-release: nothing to halt: " << name
                << " is given to everyone and no earlier release is kept to give instead; publish a fixed release, "
                   "or --rollback once there is one before it\n";
            return 1;
        }
        change = RolloutPlan::Halted(plan.HaltReason(), plan.HaltedAt(), before->rollout.ShareAt(before->published, now));
    }
    const ReleaseRecord changed =
        RolloutChange(folder).Apply(channel, sku, change, signingKey, [&](ReleaseRecord& record) {
            StepDownSigning::SignFallbackOf(record, signingKey, err);
        });
    if (!changed.signature.empty() && changed.rolloutSignature.empty() && !change.IsFull() && !change.IsHalted())
        err << "publish-release: the new plan is not signed (no --signing-key): updaters with release keys take "
            << changed.version << " only where resources-server gives it by the bucket header\n";
    out << changed.sku << " " << changed.version << " on " << changed.channel << ": ";
    if (change.IsHalted())
    {
        out << "halted, everyone gets " << changed.previous->version << "\n";
        return 0;
    }
    const int after = change.ShareAt(changed.published, now);
    if (before && !before->rollout.IsHalted() && !before->rollout.Schedule().empty() && change.Schedule().empty())
        out << "--rollout " << after << " replaces the schedule " << Steps(before->rollout.Schedule()) << " every "
            << before->rollout.StepSeconds() << "s: the share goes from "
            << before->rollout.ShareAt(before->published, now) << " to " << after << " percent\n";
    else
        out << "rolled out to " << after << " percent\n";
    return 0;
}
} // namespace Korvane::Releases
