#pragma once

#include <string>
#include <vector>

namespace Korvane
{
// The rules by which Windows splits a command line into words
// (CommandLineToArgvW, for the words after the program's own), so that words
// written for a Windows program reach a program elsewhere as they would there.
class WindowsCommandLine
{
public:
    // Words are parted by spaces and tabs outside double quotes. 2n
    // backslashes before a quote give n backslashes and the quote opens or
    // closes a quoted part; 2n+1 give n and a literal quote; backslashes
    // before anything else stay. A quote right after the one closing a quoted
    // part is a literal quote, and the part stays closed.
    static std::vector<std::wstring> Split(const std::wstring& text);
};
}
