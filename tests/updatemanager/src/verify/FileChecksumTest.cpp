#include "updatemanager/src/verify/FileChecksum.h"
#include "updatemanager/src/verify/FileDigest.h"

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

TEST(FileChecksumTest, Md5AndSha256InOneRead)
{
    TempDir dir;
    // FIPS 180-2 vectors.
    std::string md5;
    std::string sha256;
    ASSERT_TRUE(computeDigests(dir.WriteFile("abc", "abc"), md5, sha256));
    EXPECT_EQ(md5, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_TRUE(computeDigests(dir.WriteFile("million", std::string(1000000, 'a')), md5, sha256));
    EXPECT_EQ(md5, "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(sha256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Past the first MiB: 3 MiB and one byte of 'a', as md5sum and sha256sum give them.
    ASSERT_TRUE(computeDigests(dir.WriteFile("long", std::string(3 * 1024 * 1024 + 1, 'a')), md5, sha256));
    EXPECT_EQ(md5, "9aa778d728a1108a6e8457026db5a877");
    EXPECT_EQ(sha256, "2b98b70051781969f52a33c9cd0e8392bb7a634a92a3be4597b25e13feb41ee6");
    EXPECT_FALSE(computeDigests(dir / "missing", md5, sha256));
    EXPECT_EQ(md5 + sha256, "");
}

TEST(FileChecksumTest, MissingOrUnreadableGivesEmptyAndZero)
{
    TempDir dir;
    EXPECT_EQ(computeChecksum(dir / "missing"), "");
    EXPECT_EQ(fileSize(dir / "missing"), 0);
    EXPECT_EQ(computeChecksum(dir.path()), "");
    EXPECT_EQ(fileSize(dir.path()), 0);
}

// The first bytes of a file, as a resumed download hashes its kept part.
TEST(FileChecksumTest, FeedsAPrefixOrRefusesAShortFile)
{
    TempDir dir;
    const std::string text(1000000, 'a');
    const auto file = dir.WriteFile("million", text);
    struct Case
    {
        int64_t length;
        bool fed;
        const char* md5;
    };
    const Case cases[] = {
        {3, true, "47bce5c74f589f4867dbd57e9ca9f808"},       // "aaa"
        {1000000, true, "7707d6ae4e027c70eea2a935c2296f21"}, // all of it
        {1000001, false, ""},                                // more than there is
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        FileDigest digest;
        EXPECT_EQ(feedChecksum(file, c.length, digest), c.fed);
        if (c.fed)
        {
            EXPECT_EQ(digest.hexDigest(), c.md5);
        }
    }
    // A stop between blocks ends the feed.
    FileDigest digest;
    EXPECT_FALSE(feedChecksum(file, -1, digest, [] { return false; }));
}
