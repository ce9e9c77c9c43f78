#include "resourcesserver/ByteRange.h"

#include <limits>

namespace Korvane::Releases
{
namespace
{
bool ParseNumber(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}
} // namespace

ByteRange ByteRange::Parse(const std::string& header, uint64_t size)
{
    ByteRange whole;
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return whole;
    const std::string spec = header.substr(prefix.size());
    const std::size_t dash = spec.find('-');
    if (dash == std::string::npos || spec.find(',') != std::string::npos)
        return whole;
    const std::string from = spec.substr(0, dash);
    const std::string to = spec.substr(dash + 1);

    ByteRange range;
    range.kind = Kind::Part;
    if (from.empty())
    {
        // "-N": the last N bytes.
        uint64_t suffix = 0;
        if (!ParseNumber(to, suffix))
            return whole;
        if (suffix == 0 || size == 0)
            return ByteRange{Kind::Unsatisfiable, 0, 0};
        range.first = suffix >= size ? 0 : size - suffix;
        range.last = size - 1;
        return range;
    }
    if (!ParseNumber(from, range.first))
        return whole;
    uint64_t end = std::numeric_limits<uint64_t>::max();
    if (!to.empty() && (!ParseNumber(to, end) || end < range.first))
        return whole;
    if (range.first >= size)
        return ByteRange{Kind::Unsatisfiable, 0, 0};
    range.last = end >= size ? size - 1 : end;
    return range;
}
} // namespace Korvane::Releases
