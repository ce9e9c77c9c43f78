#pragma once

#include <optional>
#include <string>

namespace Korvane::UpdateManager
{
// Standard base64 with padding, in its one canonical spelling: no white
// space, no line breaks, padding exactly as long as needed and unused bits
// zero. Keys and signatures have one text each, so every other spelling is
// refused rather than guessed at.
class StrictBase64
{
public:
    static std::string Encode(const std::string& bytes);
    // The decoded bytes, or nothing when text is not canonical base64.
    static std::optional<std::string> Decode(const std::string& text);
};
}
