#pragma once

#include <string>

namespace Korvane::Platform
{
// UTF-8 <-> wide text (UTF-16 on Windows, UTF-32 on POSIX). Invalid input is
// replaced, never thrown on.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// Narrow text for file-system and process-start calls: the ANSI code page on
// Windows, UTF-8 on POSIX.
std::string ToSystemCodePage(const std::wstring& text);
std::wstring FromSystemCodePage(const std::string& text);
}
