// UTF-8 <-> UTF-16 and the narrowing to the ANSI code page that paths take on
// their way to the file system and to process starts.
#include "common/platform/TextConversion.h"
#include "Win32TestSupport.h"

#include <gtest/gtest.h>

using namespace Korvane::Platform;

namespace
{
TEST(TextConversion, Utf8RoundTripKeepsEveryPlane)
{
    const std::wstring wide = L"a\u00e9\u65e5\U0001F600";
    const std::string utf8 = u8"a\u00e9\u65e5\U0001F600";
    EXPECT_EQ(utf8, ToUtf8(wide));
    EXPECT_EQ(wide, FromUtf8(utf8));
    EXPECT_EQ("", ToUtf8(L""));
    EXPECT_EQ(L"", FromUtf8(""));
}

TEST(TextConversion, InvalidInputIsReplaced)
{
    EXPECT_EQ(L"a\uFFFDb", FromUtf8("a\xFF" "b"));
    EXPECT_EQ(u8"a\uFFFDb", ToUtf8(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}));
}

TEST(TextConversion, NarrowsToTheAnsiCodePage)
{
    const std::wstring text = L"C:\\Users\\J\u00fcrgen\\Downloads";
    if (GetACP() == 1252)
    {
        EXPECT_EQ("C:\\Users\\J\xFCrgen\\Downloads", ToSystemCodePage(text));
    }
    char expected[MAX_PATH];
    const int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, expected, sizeof(expected), nullptr, nullptr);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::string(expected), ToSystemCodePage(text));
    EXPECT_EQ("", ToSystemCodePage(L""));
}
}
