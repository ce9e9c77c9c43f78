#pragma once

#include "releasefolder/ReleaseFolder.h"

#include <Poco/Timestamp.h>

#include <string>

namespace Korvane::Releases
{
// The halt a release's failing installs call for: the same record change as
// publish-release --halt, with the measured reason, and only while that
// version is still the current one in partial rollout. A halt can only take
// a release away from machines; it never advances one.
class FailureHalt
{
public:
    // Whether the record was halted now (false: another version is current,
    // it reaches everyone, it is halted already, or nothing can replace it).
    static bool Apply(const ReleaseFolder& folder, const std::string& channel, const std::string& sku,
                      const std::string& version, const std::string& reason, const Poco::Timestamp& now);
};
} // namespace Korvane::Releases
