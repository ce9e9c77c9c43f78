#pragma once

#include <cstddef>
#include <string>

namespace Korvane::UpdateManager
{
// The words an installer program is started with for a silent install: the
// maker's, written as a part of a Windows command line, or "/VERYSILENT"
// when the release names none.
class SilentWords
{
public:
    static constexpr const char* Default = "/VERYSILENT";
    static constexpr std::size_t MaxCharacters = 1024;

    // Why words cannot be used, or empty when they can: they must be UTF-8
    // text of one line, hold a word, and be at most MaxCharacters long.
    static std::string Problem(const std::string& words);
};
}
