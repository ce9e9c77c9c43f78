// The fixed version block of a file's version resource, as the file version
// finder of the scanner reads it.
#include "common/platform/FileVersion.h"
#include "Win32TestSupport.h"

#include <gtest/gtest.h>

using namespace Korvane;
using namespace Korvane::Test;

namespace
{
// versioned.exe carries FILEVERSION 300,258,65535,4: every part keeps its
// whole 16 bits.
TEST(FileVersion, ReadsTheFixedVersionOfAnExecutable)
{
    std::string version;
    ASSERT_TRUE(GetFileVersion(Narrow(ProgramPath(L"versioned")), version));
    EXPECT_EQ("300.258.65535.4", version);
}

TEST(FileVersion, NonAsciiPathInTheAnsiCodePage)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "needs a code page with \u00e9";
    ScratchFolder folder;
    const std::wstring copy = folder / L"Versi\u00f3n.exe";
    ASSERT_TRUE(CopyFileW(ProgramPath(L"versioned").c_str(), copy.c_str(), FALSE));
    std::string version;
    EXPECT_TRUE(GetFileVersion(Narrow(copy), version));
    EXPECT_EQ("300.258.65535.4", version);
}

TEST(FileVersion, FailsWithoutAVersionResource)
{
    ScratchFolder folder;
    const std::wstring text = folder / L"notes.txt";
    FILE* file = _wfopen(text.c_str(), L"wb");
    ASSERT_NE(nullptr, file);
    std::fputs("no resources here", file);
    std::fclose(file);

    // The error code for a missing resource differs between Windows and Wine,
    // so only the result is checked.
    for (const std::wstring& path : {ProgramPath(L"probe"), text, folder / L"missing.exe", folder.path})
    {
        std::string version = "unchanged";
        EXPECT_FALSE(GetFileVersion(Narrow(path), version)) << Narrow(path);
        EXPECT_EQ("unchanged", version) << Narrow(path);
    }
}
}
