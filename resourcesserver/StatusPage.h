#pragma once

#include "resourcesserver/Reply.h"
#include "resourcesserver/ServerContext.h"

#include <string>

namespace Korvane::Releases
{
// The maker's page: every product's releases, rollout, halt and reports, as
// plain HTML with the chart drawn here (no script, no outside assets, a
// strict Content-Security-Policy), and the same numbers as JSON. Served only
// to the status user; without one, the page does not exist.
class StatusPage
{
public:
    static constexpr const char* kPath = "/status";
    static constexpr const char* kJsonPath = "/status.json";

    explicit StatusPage(ServerContext& context);

    Reply Answer(bool json, const std::string& authorization) const;

private:
    std::string Html() const;

    ServerContext& context;
};
} // namespace Korvane::Releases
