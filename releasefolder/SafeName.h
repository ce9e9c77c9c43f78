#pragma once

#include <string>

namespace Korvane::Releases
{
// A name that may become one path segment and one URL segment unchanged:
// 1 to 128 of letters, digits, '.', '_', '-' and '+', not starting with '.'
// (so never "." or "..", and temporary files stay unreachable).
bool IsSafeName(const std::string& name);

// A release version the updater can order: two to four dot-separated numbers
// of at most five digits, greater than 0.0.
bool IsReleaseVersion(const std::string& version);
} // namespace Korvane::Releases
