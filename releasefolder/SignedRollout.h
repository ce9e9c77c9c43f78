#pragma once

#include "releasefolder/ReleaseRecord.h"
#include "releasefolder/ReleaseSigningKey.h"
#include "updatemanager/src/verify/RolloutStatement.h"

#include <Poco/JSON/Object.h>
#include <Poco/Timestamp.h>

#include <optional>

namespace Korvane::Releases
{
// The signed plan of a release in rollout, and the answer's "rollout" member
// that carries it beside the entry for every machine, so that updaters choose
// by their own bucket and clock and any static host can serve a rollout.
// The record keeps the statement it signed with the signature: a plan changed
// without the key (an automatic halt) no longer matches it, and its member is
// then left out rather than sent with a signature that cannot hold.
class SignedRollout
{
public:
    // The statement of the record's plan; nothing for a release that goes to
    // everyone, or a schedule whose publish time does not read.
    static std::optional<UpdateManager::RolloutStatement> StatementOf(const ReleaseRecord& record);

    // Signs the record's plan with key (a signed release's plan only);
    // without a key, or for a plan that goes to everyone, the record keeps no
    // plan signature.
    static void Sign(ReleaseRecord& record, const ReleaseSigningKey* key);

    // The plan as the answer writes it: {"share":P}, {"schedule":[...],
    // "start":SECONDS,"step_seconds":S} or {"halted":true}.
    static Poco::JSON::Object::Ptr PlanObject(const UpdateManager::RolloutStatement& statement);

    // {"release": release, "plan": ..., "signature": ...} for the record in
    // rollout at now; null when it goes to everyone by now, when a halt or a
    // signed release carries no plan signature that still matches, or when
    // the plan cannot be stated.
    static Poco::JSON::Object::Ptr Member(const ReleaseRecord& record, const Poco::JSON::Object::Ptr& release,
                                          const Poco::Timestamp& now);
};
} // namespace Korvane::Releases
