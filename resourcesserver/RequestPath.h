#pragma once

#include <string>
#include <vector>

namespace Korvane::Releases
{
// The path of a request target, split at '/' and then percent-decoded segment
// by segment, so an encoded "/" or "." can never join or climb segments.
class RequestPath
{
public:
    // False for a malformed target: not starting with '/', an empty segment,
    // a bad escape, or a NUL byte.
    static bool Split(const std::string& target, std::vector<std::string>& segments);
};
} // namespace Korvane::Releases
