#pragma once

#include "releasechange/LogFormat.h"

namespace Korvane::Releases
{
// nginx's default "combined" access log format (also Apache's):
//   ADDRESS - USER [TIME] "METHOD TARGET PROTOCOL" STATUS BYTES "REFERER" "AGENT"
class CombinedLogFormat : public LogFormat
{
public:
    std::string Description() const override { return "nginx combined"; }
    bool TakeHeader(const std::string&) override { return false; }
    std::optional<LogRequest> Parse(const std::string& line) const override;
};
} // namespace Korvane::Releases
