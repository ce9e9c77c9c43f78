#pragma once

#include <string>

namespace Korvane::Releases
{
// Whether text is well-formed UTF-8: no stray, overlong or surrogate sequences.
// A record holding anything else could not be written as JSON and read back.
bool IsUtf8(const std::string& text);

// text with every byte that is not part of a well-formed sequence replaced by
// U+FFFD, so that a record broken that way can be read for what it still holds.
std::string RepairedUtf8(const std::string& text);
} // namespace Korvane::Releases
