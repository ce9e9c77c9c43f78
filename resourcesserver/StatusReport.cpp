#include "resourcesserver/StatusReport.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/JSON/Array.h>

namespace Korvane::Releases
{
namespace
{
std::string Iso(const Poco::Timestamp& time)
{
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::ISO8601_FORMAT);
}

Poco::JSON::Object::Ptr Counts(const ReportStore::Totals& totals)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    object->set("complete", totals.complete);
    object->set("failed", totals.failed);
    return object;
}
// A release beside the current one: the previous, or one rolled back.
Poco::JSON::Object::Ptr Kept(const ReleaseRecord& release, const ReportStore::Totals& totals)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    object->set("version", release.version);
    object->set("published", release.published);
    object->set("reports", Counts(totals));
    return object;
}
} // namespace

StatusReport StatusReport::Gather(ServerContext& context, const Poco::Timestamp& now)
{
    StatusReport report;
    report.now = now;
    report.chartStart = (now.epochTime() / 3600 - (kChartHours - 1)) * 3600;
    report.counting = context.reportStore != nullptr;
    // The page shows every report received before it was asked for.
    if (context.reportQueue)
        context.reportQueue->Flush();
    for (const std::string& channel : context.folder.Channels())
        for (const std::string& sku : context.folder.Products(channel))
        {
            std::optional<ReleaseRecord> record =
                context.folder.LoadOrReport(channel, sku, std::cerr, "resources-server");
            if (!record)
                continue;
            Product product;
            product.current = std::move(*record);
            const ReleaseRecord& current = product.current;
            product.share = current.rollout.ShareAt(current.published, now);
            product.nextStep = current.rollout.NextStep(current.published, now);
            if (context.reportStore)
            {
                ReportStore& store = *context.reportStore;
                product.currentTotals = store.TotalsOf({current.type, current.sku, current.channel, current.version});
                if (current.previous)
                    product.previousTotals =
                        store.TotalsOf({current.type, current.sku, current.channel, current.previous->version});
                if (current.rolledBack)
                    product.rolledBackTotals =
                        store.TotalsOf({current.type, current.sku, current.channel, current.rolledBack->version});
                product.hours = store.HoursOf(current.type, current.sku, current.channel, report.chartStart);
            }
            report.products.push_back(std::move(product));
        }
    return report;
}

Poco::JSON::Object::Ptr StatusReport::ToObject() const
{
    Poco::JSON::Object::Ptr root = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    root->set("generated", Iso(now));
    root->set("counting", counting);
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const Product& product : products)
    {
        const ReleaseRecord& record = product.current;
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        entry->set("channel", record.channel);
        entry->set("sku", record.sku);
        entry->set("name", record.name);
        entry->set("type", record.type);

        Poco::JSON::Object::Ptr current = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        current->set("version", record.version);
        current->set("published", record.published);
        current->set("share", product.share);
        if (!record.rollout.Schedule().empty())
        {
            Poco::JSON::Array::Ptr steps = new Poco::JSON::Array;
            for (const int step : record.rollout.Schedule())
                steps->add(step);
            current->set("schedule", steps);
            current->set("step_seconds", record.rollout.StepSeconds());
        }
        if (product.nextStep)
            current->set("next_step", Iso(*product.nextStep));
        current->set("halted", record.rollout.IsHalted());
        if (record.rollout.IsHalted())
        {
            current->set("halt_reason", record.rollout.HaltReason());
            current->set("halted_at", record.rollout.HaltedAt());
        }
        if (record.haltRule)
            current->set("halt_rule", record.haltRule->ToObject());
        current->set("reports", Counts(product.currentTotals));
        entry->set("current", current);

        if (record.previous)
            entry->set("previous", Kept(*record.previous, product.previousTotals));
        if (record.rolledBack)
            entry->set("rolled_back", Kept(*record.rolledBack, product.rolledBackTotals));
        Poco::JSON::Array::Ptr hours = new Poco::JSON::Array;
        for (const ReportStore::Period& period : product.hours)
        {
            Poco::JSON::Object::Ptr hour = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
            hour->set("start", Iso(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(period.start))));
            hour->set("version", period.version);
            hour->set("complete", period.totals.complete);
            hour->set("failed", period.totals.failed);
            hours->add(hour);
        }
        entry->set("hours", hours);
        list->add(entry);
    }
    root->set("products", list);
    return root;
}
} // namespace Korvane::Releases
