#pragma once

#include <string>

namespace Korvane::UpdateManager
{
// The values signed statements may hold, one to a line.
class StatementField
{
public:
    // One token on its own line: printable ASCII without spaces, nothing that
    // could end the line or hide in it; never empty.
    static bool IsPlain(const std::string& text);
    // 64 lower-case hex digits.
    static bool IsSha256Hex(const std::string& text);
};
}
