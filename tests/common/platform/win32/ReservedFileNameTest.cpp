// File names that Windows gives a meaning of its own, which a name chosen by
// a server must never be.
#include "common/platform/ReservedFileName.h"

#include <gtest/gtest.h>

#include <string>

using Korvane::Platform::IsReservedFileName;

namespace
{
TEST(ReservedFileName, CharactersDevicesAndTrailingDotsOrSpaces)
{
    for (const char* name :
         {"C:evil-b.exe", "setup.exe:stream", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "a\tb",
          "a\x01" "b", "CON", "con", "Prn.txt", "AUX", "NUL", "nul.tar.gz", "COM1", "com9.exe",
          "LPT1", "lpt5.msi", "CONIN$", "conout$.x", "NUL .txt", "COM\xb9", "setup.exe.", "setup.exe ", "."})
        EXPECT_TRUE(IsReservedFileName(name)) << name;
}

TEST(ReservedFileName, OrdinaryNamesAndLookAlikes)
{
    for (const char* name : {"setup.exe", "CONFIG.exe", "console.exe", "nul1", "COM10.exe", "COM0", "LPT",
                                   "a.nul", "x.CON", "Gr\xfc\xdf" "e.exe", "with space.exe", ".hidden", "a..b"})
        EXPECT_FALSE(IsReservedFileName(name)) << name;
}
}
