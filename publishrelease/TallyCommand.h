#pragma once

#include "releasechange/LogFormat.h"
#include "releasefolder/ReleaseFolder.h"

#include <ostream>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// publish-release --tally LOG... [--log-format F]: counts the logs' reports
// into the folder's report database, applies the halt rule and says what it
// did. Returns the exit code.
class TallyCommand
{
public:
    // perSender: --reports-per-address, the counted reports one sender may weigh per release.
    static int Run(const ReleaseFolder& folder, const std::vector<std::string>& logs, LogFormat& format,
                   std::ostream& out, int perSender);
};
} // namespace Korvane::Releases
