#include "common/platform/ModulePath.h"
#include "common/platform/OsInfo.h"
#include "common/platform/Registry.h"
#include "common/platform/TextConversion.h"
#include "common/platform/ThreadId.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

using namespace Korvane::Platform;

TEST(ModulePath, UpperCaseDriveLetter)
{
    const struct
    {
        const char* path;
        const char* expected;
    } cases[] = {
        {"c:/x/y.exe", "C:/x/y.exe"},
        {"d:\\Apps\\tool.exe", "D:\\Apps\\tool.exe"},
        {"C:\\already", "C:\\already"},
        {"c:\\", "C:\\"},
        {"c:", "c:"},         // too short
        {"c:x\\y", "c:x\\y"}, // no separator after the colon
        {"1:/x", "1:/x"},
        {"/usr/c:/x", "/usr/c:/x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Korvane::UpperCaseDriveLetter(c.path), c.expected) << c.path;
}

TEST(ModulePath, NamesThisExecutable)
{
    const std::string path = Korvane::GetDyLibFullPath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(boost::filesystem::equivalent(path, "/proc/self/exe"));
}

TEST(OsInfo, VersionComparesAgainstRunningKernel)
{
    const OsVersion current = CurrentOsVersion();
    ASSERT_GT(current.major, 0u);
    EXPECT_TRUE(IsOsVersionAtLeast(current));
    EXPECT_TRUE(IsOsVersionAtLeast({current.major - 1, 9999, 9999}));
    EXPECT_TRUE(IsOsVersionAtLeast({current.major, current.minor, 0}));
    EXPECT_FALSE(IsOsVersionAtLeast({current.major, current.minor, current.servicePack + 1}));
    EXPECT_FALSE(IsOsVersionAtLeast({current.major, current.minor + 1, 0}));
    EXPECT_FALSE(IsOsVersionAtLeast({current.major + 1, 0, 0}));
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_TRUE(IsOs64Bit());
#endif
}

TEST(ThreadId, IdentifiesTheCallingThread)
{
    const unsigned long mainId = CurrentThreadId();
    EXPECT_EQ(mainId, static_cast<unsigned long>(getpid())); // the main thread's id is the process id
    unsigned long otherId = 0;
    std::thread([&otherId] { otherId = CurrentThreadId(); }).join();
    EXPECT_NE(otherId, 0u);
    EXPECT_NE(otherId, mainId);
}

TEST(Registry, SystemRegistryHasNoValues)
{
    std::string value = "unchanged";
    EXPECT_FALSE(SystemRegistry().ReadString(RegistryRoot::LocalMachine, L"Software", L"Anything",
                                             RegistryView::View64, value));
    EXPECT_EQ(value, "unchanged");
}

TEST(TextConversion, RoundTripsNonAscii)
{
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5 \xEF\xBF\xBF";
    const std::wstring wide = FromUtf8(utf8);
    EXPECT_EQ(wide, std::wstring(L"Gr\u00FC\u00DFe \u65E5\u672C \U0001F3B5 \uFFFF"));
    EXPECT_EQ(ToUtf8(wide), utf8);
    EXPECT_EQ(ToSystemCodePage(wide), utf8);
    EXPECT_EQ(FromSystemCodePage(utf8), wide);
    EXPECT_EQ(FromUtf8(""), L"");
}

TEST(TextConversion, ReplacesInvalidInput)
{
    const struct
    {
        const char* name;
        std::string utf8;
        std::wstring expected;
    } decodeCases[] = {
        {"stray continuation", "a\x80z", L"a\uFFFDz"},
        {"invalid lead", "\xFF", L"\uFFFD"},
        {"truncated at end", "a\xE6\x97", L"a\uFFFD"},
        {"truncated before ASCII", "\xE6\x97z", L"\uFFFDz"},
        {"overlong", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"embedded NUL kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : decodeCases)
        EXPECT_EQ(FromUtf8(c.utf8), c.expected) << c.name;

    const std::wstring invalidWide = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000),
                                      static_cast<wchar_t>(-1), L'b'};
    EXPECT_EQ(ToUtf8(invalidWide), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}
