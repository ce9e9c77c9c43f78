#include "updatemanager/src/FileChecksum.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace Korvane::UpdateManager;
using Korvane::Test::TempDir;

TEST(FileChecksumTest, Md5OfKnownContents)
{
    TempDir dir;
    // RFC 1321 vectors; the million bytes span many read blocks.
    EXPECT_EQ(computeChecksum(dir.WriteFile("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(computeChecksum(dir.WriteFile("abc", "abc")), "900150983cd24fb0d6963f7d28e17f72");
    const auto big = dir.WriteFile("million", std::string(1000000, 'a'));
    EXPECT_EQ(computeChecksum(big), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(fileSize(big), 1000000);
}

TEST(FileChecksumTest, MissingOrUnreadableGivesEmptyAndZero)
{
    TempDir dir;
    EXPECT_EQ(computeChecksum(dir / "missing"), "");
    EXPECT_EQ(fileSize(dir / "missing"), 0);
    EXPECT_EQ(computeChecksum(dir.path()), "");
    EXPECT_EQ(fileSize(dir.path()), 0);
}
