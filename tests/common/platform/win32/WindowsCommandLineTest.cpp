// The table of command lines against Windows' own splitting, so that the
// words an installer gets elsewhere are those it would get on Windows.
#include "common/WindowsCommandLine.h"

#include "common/platform/TextConversion.h"
#include "tests/support/WindowsCommandLineCases.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

namespace
{
std::vector<std::wstring> SplitByWindows(const std::wstring& text)
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW((L"setup.exe " + text).c_str(), &count);
    std::vector<std::wstring> result;
    for (int i = 1; words != nullptr && i < count; ++i)
        result.emplace_back(words[i]);
    LocalFree(words);
    return result;
}

TEST(WindowsCommandLine, SplitsAsCommandLineToArgvW)
{
    for (const Korvane::Test::WindowsCommandLineCase& c : Korvane::Test::WindowsCommandLineCases())
    {
        SCOPED_TRACE(Korvane::Platform::ToUtf8(c.text));
        EXPECT_EQ(SplitByWindows(c.text), c.words);
        EXPECT_EQ(Korvane::WindowsCommandLine::Split(c.text), c.words);
    }
}
}
