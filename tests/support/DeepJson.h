#pragma once

#include <string>

namespace Korvane::Test
{
// The deepest nesting the JSON readers accept; written out here rather than
// taken from the code, so that a changed limit shows.
constexpr int AcceptedJsonDepth = 64;

// An object member, "deep": [[...]], whose arrays bring an object that holds
// it at the top to exactly levels of nesting.
inline std::string DeepMember(int levels)
{
    return "\"deep\": " + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']');
}
}
