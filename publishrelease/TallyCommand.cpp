#include "publishrelease/TallyCommand.h"

#include "releasechange/AccessLogTally.h"

#include <iostream>

namespace Korvane::Releases
{
int TallyCommand::Run(const ReleaseFolder& folder, const std::vector<std::string>& logs, LogFormat& format,
                      std::ostream& out, int perSender)
{
    ReportStore store(ReportStore::FileIn(folder.Root()));
    ReportIntake intake(
        folder, store,
        [&folder](const std::string& channel, const std::string& type,
                  const std::string& sku) -> std::shared_ptr<const ReleaseRecord> {
            std::optional<ReleaseRecord> record = folder.LoadOrReport(channel, sku, std::cerr, "publish-release");
            if (!record || record->type != type)
                return nullptr;
            return std::make_shared<const ReleaseRecord>(std::move(*record));
        },
        out, "publish-release", perSender);
    const AccessLogTally::Counts counts = AccessLogTally(intake, format).Read(logs);
    out << "tallied " << counts.lines << " lines: " << counts.counted << " counted, " << counts.repeated
        << " already counted, " << counts.rejected << " not counted, " << counts.other << " other lines; "
        << counts.halted << " releases halted\n";
    return 0;
}
} // namespace Korvane::Releases
