#include "releasefolder/Utf8Text.h"

#include <Poco/UTF8Encoding.h>

#include <algorithm>

namespace Korvane::Releases
{
namespace
{
// The length of the well-formed sequence that starts at at, or 0.
int SequenceAt(const std::string& text, std::size_t at)
{
    static const Poco::UTF8Encoding encoding;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const int left = static_cast<int>(std::min<std::size_t>(text.size() - at, 4));
    const int length = encoding.sequenceLength(bytes, left);
    return length > 0 && length <= left && Poco::UTF8Encoding::isLegal(bytes, length) ? length : 0;
}
} // namespace

bool IsUtf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const int length = SequenceAt(text, at);
        if (length == 0)
            return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::string RepairedUtf8(const std::string& text)
{
    std::string repaired;
    repaired.reserve(text.size());
    for (std::size_t at = 0; at < text.size();)
    {
        const int length = SequenceAt(text, at);
        if (length == 0)
            repaired += "\xEF\xBF\xBD";
        else
            repaired.append(text, at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(std::max(length, 1));
    }
    return repaired;
}
} // namespace Korvane::Releases
