#pragma once

#include "releasechange/LogFormat.h"

#include <map>

namespace Korvane::Releases
{
// CloudFront's standard access log: W3C extended format, one request per
// line, tab-separated, after "#Version:" and "#Fields:" lines that name the
// columns. The columns read: date, time (UTC), c-ip, cs-method, cs-uri-stem,
// cs-uri-query ("-": none) and sc-status, in whatever order #Fields gives.
class CloudFrontLogFormat : public LogFormat
{
public:
    std::string Description() const override { return "CloudFront standard (W3C, tab-separated, #Fields)"; }
    void StartFile() override { columns.clear(); }
    bool TakeHeader(const std::string& line) override;
    std::optional<LogRequest> Parse(const std::string& line) const override;

private:
    std::map<std::string, std::size_t> columns; // field name -> column
};
} // namespace Korvane::Releases
