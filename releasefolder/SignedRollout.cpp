#include "releasefolder/SignedRollout.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>
#include <Poco/JSON/Array.h>

namespace Korvane::Releases
{
namespace
{
std::optional<int64_t> Seconds(const std::string& iso)
{
    Poco::DateTime time;
    int zone = 0;
    if (!Poco::DateTimeParser::tryParse(iso, time, zone))
        return std::nullopt;
    time.makeUTC(zone);
    return time.timestamp().epochTime();
}
} // namespace

std::optional<UpdateManager::RolloutStatement> SignedRollout::StatementOf(const ReleaseRecord& record)
{
    using Statement = UpdateManager::RolloutStatement;
    const RolloutPlan& plan = record.rollout;
    if (plan.IsFull())
        return std::nullopt;
    Statement statement;
    statement.sku = record.sku;
    statement.version = record.version;
    statement.sha256 = record.sha256;
    if (plan.IsHalted())
        statement.plan = Statement::Plan::Halted;
    else if (!plan.Schedule().empty())
    {
        // The record's schedule runs from the publish time (RolloutPlan::ShareAt).
        const std::optional<int64_t> start = Seconds(record.published);
        if (!start)
            return std::nullopt;
        statement.plan = Statement::Plan::Schedule;
        statement.schedule = plan.Schedule();
        statement.start = *start;
        statement.step = plan.StepSeconds();
    }
    else
    {
        statement.plan = Statement::Plan::Share;
        statement.share = plan.ShareAt(record.published, Poco::Timestamp());
    }
    return statement;
}

void SignedRollout::Sign(ReleaseRecord& record, const ReleaseSigningKey* key)
{
    record.rolloutStatement.clear();
    record.rolloutSignature.clear();
    const std::optional<UpdateManager::RolloutStatement> statement = StatementOf(record);
    if (!key || !statement || record.signature.empty())
        return;
    const std::string bytes = statement->Bytes();
    if (bytes.empty())
        return;
    record.rolloutStatement = bytes;
    record.rolloutSignature = key->Sign(bytes);
}

Poco::JSON::Object::Ptr SignedRollout::PlanObject(const UpdateManager::RolloutStatement& statement)
{
    using Statement = UpdateManager::RolloutStatement;
    Poco::JSON::Object::Ptr plan = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    switch (statement.plan)
    {
    case Statement::Plan::Share:
        plan->set("share", statement.share);
        break;
    case Statement::Plan::Schedule:
    {
        Poco::JSON::Array::Ptr shares = new Poco::JSON::Array;
        for (const int share : statement.schedule)
            shares->add(share);
        plan->set("schedule", shares);
        plan->set("start", statement.start);
        plan->set("step_seconds", statement.step);
        break;
    }
    case Statement::Plan::Halted:
        plan->set("halted", true);
        break;
    }
    return plan;
}

Poco::JSON::Object::Ptr SignedRollout::Member(const ReleaseRecord& record, const Poco::JSON::Object::Ptr& release,
                                              const Poco::Timestamp& now)
{
    const std::optional<UpdateManager::RolloutStatement> statement = StatementOf(record);
    if (!statement || statement->Bytes().empty() || record.rollout.ShareAt(record.published, now) >= 100)
        return nullptr;
    const bool signedPlan = !record.rolloutSignature.empty() && record.rolloutStatement == statement->Bytes();
    // Without a key nothing can vouch for a halt or a signed release's plan:
    // the release for everyone stands alone.
    if (!signedPlan && (record.rollout.IsHalted() || !record.signature.empty()))
        return nullptr;
    Poco::JSON::Object::Ptr member = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    member->set("release", release);
    member->set("plan", PlanObject(*statement));
    if (signedPlan)
        member->set("signature", record.rolloutSignature);
    return member;
}
} // namespace Korvane::Releases
