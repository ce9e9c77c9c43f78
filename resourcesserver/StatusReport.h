#pragma once

#include "releasechange/ReportStore.h"
#include "releasefolder/ReleaseRecord.h"
#include "resourcesserver/ServerContext.h"

#include <Poco/JSON/Object.h>
#include <Poco/Timestamp.h>

#include <optional>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// What the status page shows, read afresh for each request: every product
// on every channel with its current and previous release, its rollout and
// its counted reports.
struct StatusReport
{
    static constexpr int kChartHours = 72;

    struct Product
    {
        ReleaseRecord current;
        int share = 0;
        std::optional<Poco::Timestamp> nextStep;
        ReportStore::Totals currentTotals;
        ReportStore::Totals previousTotals;
        ReportStore::Totals rolledBackTotals; // of current.rolledBack
        // The last kChartHours hours, oldest first; only hours with reports.
        std::vector<ReportStore::Period> hours;
    };

    Poco::Timestamp now;
    int64_t chartStart = 0; // UTC seconds of the chart's first hour
    bool counting = false;  // whether the report database is open
    std::vector<Product> products;

    static StatusReport Gather(ServerContext& context, const Poco::Timestamp& now);
    Poco::JSON::Object::Ptr ToObject() const;
};
} // namespace Korvane::Releases
