#include "updatemanager/src/verify/FileDigest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Korvane::UpdateManager;

namespace
{
// RFC 1321 and FIPS 180-2 vectors for a million 'a'.
const std::string MillionMd5 = "7707d6ae4e027c70eea2a935c2296f21";
const std::string MillionSha256 = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
}

// Past the first MiB: 3 MiB and one byte of 'a' (as md5sum and sha256sum
// give them), fed in one piece and in pieces either side of the hand-over size.
TEST(FileDigestTest, AnInputOfSeveralMibIsHashedToItsEnd)
{
    const std::string text(3 * 1024 * 1024 + 1, 'a');
    for (const std::size_t pieceSize : {text.size(), std::size_t{16 * 1024 - 1}, std::size_t{64 * 1024}})
    {
        SCOPED_TRACE(pieceSize);
        FileDigest digest(true);
        for (std::size_t done = 0; done < text.size(); done += pieceSize)
            digest.update(text.data() + done, std::min(pieceSize, text.size() - done));
        EXPECT_EQ(digest.hexDigest(), "9aa778d728a1108a6e8457026db5a877");
        EXPECT_EQ(digest.sha256HexDigest(), "2b98b70051781969f52a33c9cd0e8392bb7a634a92a3be4597b25e13feb41ee6");
    }
}

// Pieces small enough to be hashed on the caller's thread and large enough to
// go to the SHA-256 thread, in any mix, give the digests of the whole.
TEST(FileDigestTest, AnyMixOfPieceSizesGivesTheDigestsOfTheWhole)
{
    const std::string text(1000000, 'a');
    const std::vector<std::vector<std::size_t>> patterns = {
        {1000000},                    // one piece
        {1},                          // byte by byte
        {16 * 1024 - 1, 16 * 1024},   // either side of the hand-over size
        {7, 300000, 3, 128 * 1024},   // mixed
    };
    for (const std::vector<std::size_t>& pattern : patterns)
    {
        SCOPED_TRACE(::testing::PrintToString(pattern));
        FileDigest digest(true);
        std::size_t done = 0;
        for (std::size_t i = 0; done < text.size(); ++i)
        {
            const std::size_t size = std::min(pattern[i % pattern.size()], text.size() - done);
            digest.update(text.data() + done, size);
            done += size;
        }
        EXPECT_EQ(digest.hexDigest(), MillionMd5);
        EXPECT_EQ(digest.sha256HexDigest(), MillionSha256);
    }
}

// A reset forgets what was fed, on both threads, and each digest starts
// afresh once taken.
TEST(FileDigestTest, ResetAndTakingStartAfresh)
{
    const std::string text(1000000, 'a');
    FileDigest digest(true);
    digest.update(text.data(), 500000);
    digest.reset();
    digest.update(text.data(), text.size());
    EXPECT_EQ(digest.hexDigest(), MillionMd5);
    EXPECT_EQ(digest.sha256HexDigest(), MillionSha256);
    digest.update(text.data(), text.size());
    EXPECT_EQ(digest.hexDigest(), MillionMd5);
    EXPECT_EQ(digest.sha256HexDigest(), MillionSha256);

    FileDigest md5Only;
    EXPECT_FALSE(md5Only.hasSha256());
    md5Only.update(text.data(), text.size());
    EXPECT_EQ(md5Only.hexDigest(), MillionMd5);
    EXPECT_EQ(md5Only.sha256HexDigest(), "");
}
