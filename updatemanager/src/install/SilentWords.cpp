#include "updatemanager/src/install/SilentWords.h"

#include "common/platform/TextConversion.h"

namespace Korvane::UpdateManager
{
std::string SilentWords::Problem(const std::string& words)
{
    if (words.find_first_not_of(' ') == std::string::npos)
        return "holds no word";
    std::size_t characters = 0;
    for (const char c : words)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return "holds a line break or another control character";
        // A UTF-8 character is one leading byte and its continuation bytes.
        if ((byte & 0xC0) != 0x80)
            ++characters;
    }
    if (Platform::ToUtf8(Platform::FromUtf8(words)) != words)
        return "is not UTF-8 text";
    if (characters > MaxCharacters)
        return "is longer than " + std::to_string(MaxCharacters) + " characters";
    return {};
}
}
