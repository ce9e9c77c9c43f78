#include "releasechange/BoundedLineReader.h"

#include <cstring>

namespace Korvane::Releases
{
namespace
{
constexpr std::size_t kBlock = 64 * 1024;
} // namespace

BoundedLineReader::BoundedLineReader(std::istream& in, std::size_t limit) : in(in), limit(limit), buffer(kBlock) {}

bool BoundedLineReader::Fill()
{
    begin = 0;
    end = 0;
    if (!in)
        return false;
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    end = static_cast<std::size_t>(in.gcount());
    return end > 0;
}

BoundedLineReader::Result BoundedLineReader::Next(std::string& line)
{
    line.clear();
    bool tooLong = false;
    bool started = false;
    for (;;)
    {
        if (begin == end && !Fill())
        {
            if (!started)
                return Result::End;
            break;
        }
        started = true;
        const char* from = buffer.data() + begin;
        const void* newline = std::memchr(from, '\n', end - begin);
        const std::size_t length =
            newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - from) : end - begin;
        // One byte over the limit is kept for a '\r' that may end the line.
        if (!tooLong && line.size() + length <= limit + 1)
            line.append(from, length);
        else
        {
            tooLong = true;
            line.clear();
        }
        begin += length;
        if (newline)
        {
            ++begin;
            break;
        }
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (tooLong || line.size() > limit)
    {
        line.clear();
        return Result::TooLong;
    }
    return Result::Line;
}
} // namespace Korvane::Releases
