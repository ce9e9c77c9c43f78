#include "updatemanager/src/product/Version.h"

#include <cstddef>

namespace Korvane::UpdateManager
{
namespace
{
// One version part: decimal digits after at most one sign; a minus sign wraps
// modulo 65536.
bool ParsePart(const std::string& part, uint16_t& value)
{
    std::size_t pos = 0;
    bool negative = false;
    if (pos < part.size() && (part[pos] == '+' || part[pos] == '-'))
    {
        negative = part[pos] == '-';
        ++pos;
    }
    if (pos == part.size())
        return false;

    uint32_t magnitude = 0;
    for (; pos < part.size(); ++pos)
    {
        const char c = part[pos];
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + static_cast<uint32_t>(c - '0');
        if (magnitude > 65535)
            return false;
    }
    value = static_cast<uint16_t>(negative ? (65536u - magnitude) & 0xFFFFu : magnitude);
    return true;
}
}

uint64_t ParseVersion(const std::string& text)
{
    std::string parts[4];
    std::size_t count = 0;
    std::size_t start = 0;
    while (count < 4)
    {
        const std::size_t dot = text.find('.', start);
        parts[count++] = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (count < 2)
        return 0;

    uint64_t result = 0;
    for (std::size_t i = 0; i < 4; ++i)
    {
        uint16_t value = 0;
        if (i < count && !ParsePart(parts[i], value))
            return 0;
        result = (result << 16) | value;
    }
    return result;
}

bool IsOlderVersion(const std::string& version, const std::string& than)
{
    return ParseVersion(version) < ParseVersion(than);
}
}
