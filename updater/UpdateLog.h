#pragma once

#include <string>

namespace Korvane::Updater
{
// The developer's switch "--log FILE": the update log of every channel from
// "info" up is appended to FILE. The log redacts the passwords of addresses
// and never writes request headers; its "debug" lines (whole answers and
// answer heads, which may hold addresses with credentials) stay off.
class UpdateLog
{
public:
    // False, with why, when the file cannot be opened for writing.
    static bool SwitchOn(const std::string& path, std::string& why);
};
}
