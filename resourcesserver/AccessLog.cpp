#include "resourcesserver/AccessLog.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <cstdio>
#include <iostream>

namespace Korvane::Releases
{
namespace
{
// Client-chosen text goes into the log: control bytes, quotes, backslashes and
// non-ASCII bytes are escaped so a request cannot forge or break lines.
std::string Escaped(const std::string& text, std::size_t limit = 512)
{
    std::string result;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
        {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            result += escape;
        }
        else
            result += static_cast<char>(c);
    }
    if (text.size() > limit)
        result += "...";
    return result;
}
} // namespace

AccessLog::AccessLog(const std::string& path) : out(&std::cout)
{
    if (!path.empty())
    {
        file.open(path, std::ios::app);
        out = &file;
    }
}

void AccessLog::Write(const std::string& client, const std::string& method, const std::string& target, int status,
                      uint64_t bytes, long milliseconds)
{
    const std::string time =
        Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::ISO8601_FRAC_FORMAT);
    std::lock_guard<std::mutex> lock(guard);
    *out << time << ' ' << client << " \"" << Escaped(method, 32) << ' ' << Escaped(target) << "\" " << status << ' '
         << bytes << ' ' << milliseconds << "ms" << std::endl;
}
} // namespace Korvane::Releases
