#include "updatemanager/src/verify/FileChecksum.h"
#include "updatemanager/src/verify/HashingFileWriter.h"

#include "tests/support/TempDir.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using Korvane::Test::ReadFile;
using Korvane::Test::TempDir;
using Korvane::UpdateManager::computeChecksum;
using Korvane::UpdateManager::computeDigests;
using Korvane::UpdateManager::HashingFileWriter;
namespace fs = boost::filesystem;

namespace
{
std::string Pattern(std::size_t size, std::size_t seed)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + i / 4093 + seed) & 0xFF);
    return text;
}

// Writes body through a writer into file behind its first kept bytes, in
// pieces of the given size, as a download does.
struct Written
{
    bool ok;
    std::string checksum;
    int64_t checksumSize;
    std::string sha256; // taken only when asked for
};

Written WriteThrough(const fs::path& file, int64_t kept, const std::string& body, std::size_t piece, bool hash = true,
                     bool wanted = true, const fs::path& keptFrom = {}, bool withSha256 = false)
{
    fs::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(kept);
    HashingFileWriter writer(out, withSha256);
    std::ostream stream(&writer);
    if (hash)
        writer.startHashing(keptFrom.empty() ? file : keptFrom, kept);
    for (std::size_t at = 0; at < body.size(); at += piece)
        stream.write(body.data() + at, static_cast<std::streamsize>(std::min(piece, body.size() - at)));
    const bool ok = writer.finish(wanted) && static_cast<bool>(stream);
    return {ok, writer.checksum(), writer.checksumSize(), writer.sha256()};
}
}

// The checksum taken on the way equals the one read back from the finished
// file, with or without a kept part, across block borders of any size.
TEST(HashingFileWriterTest, ChecksumEqualsTheFileRead)
{
    struct Case
    {
        std::size_t kept;
        std::size_t body;
        std::size_t piece;
    };
    const Case cases[] = {
        {0, 0, 8192},
        {0, 1, 8192},
        {0, 3 * 1024 * 1024 + 17, 8192},  // several rounds of the block ring
        {0, 2 * 1024 * 1024, 1},           // byte by byte through a block border
        {100000, 700001, 8192},            // resumed: the kept part first
        {5 * 1024 * 1024 + 3, 8192, 8192}, // a kept part larger than the blocks
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.kept) + " kept, " + std::to_string(c.body) + " written by " +
                     std::to_string(c.piece));
        TempDir dir;
        const std::string kept = Pattern(c.kept, 1);
        const std::string body = Pattern(c.body, 2);
        const fs::path file = dir.WriteFile("setup.exe", kept);

        // A signed release's SHA-256 comes from the same pass, the kept part hashed once.
        const Written result = WriteThrough(file, static_cast<int64_t>(c.kept), body, c.piece, true, true, {}, true);

        EXPECT_TRUE(result.ok);
        EXPECT_EQ(ReadFile(file), kept + body);
        std::string md5;
        std::string sha256;
        ASSERT_TRUE(computeDigests(file, md5, sha256));
        EXPECT_EQ(result.checksum, md5);
        EXPECT_EQ(result.sha256, sha256);
        EXPECT_EQ(result.checksumSize, static_cast<int64_t>(c.kept + c.body));
    }
}

// Without a checksum the writer only writes; an abandoned checksum or a kept
// part that cannot be read gives none, never a wrong one.
TEST(HashingFileWriterTest, NoChecksumWhenItCannotBeRight)
{
    TempDir dir;
    const std::string body = Pattern(1024 * 1024 + 5, 3);
    struct Case
    {
        const char* name;
        int64_t kept;
        bool hash;
        bool wanted;
        const char* keptFrom;
    };
    const Case cases[] = {
        {"not asked for", 0, false, true, ""},
        {"abandoned", 0, true, false, ""},
        {"kept part unreadable", 1000, true, true, "gone.exe"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string kept = Pattern(static_cast<std::size_t>(c.kept), 4);
        const fs::path file = dir.WriteFile(c.name, kept);
        const fs::path keptFrom = *c.keptFrom != '\0' ? dir / c.keptFrom : fs::path();
        const Written result = WriteThrough(file, c.kept, body, 8192, c.hash, c.wanted, keptFrom);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.checksum, "");
        EXPECT_EQ(ReadFile(file), kept + body);
    }
}

TEST(HashingFileWriterTest, FileThatCannotBeOpenedFailsEveryWrite)
{
    TempDir dir;
    fs::fstream out(dir / "missing" / "setup.exe", std::ios::in | std::ios::out | std::ios::binary);
    HashingFileWriter writer(out);
    std::ostream stream(&writer);
    writer.startHashing(dir / "missing" / "setup.exe", 0);
    stream.write("abc", 3);
    EXPECT_FALSE(stream);
    EXPECT_EQ(stream.tellp(), std::streampos(-1));
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(writer.checksum(), "");
}

// With hashing the worker owns the file, so the position is counted, not asked.
TEST(HashingFileWriterTest, TellsThePositionOfBufferedBytes)
{
    for (const bool hash : {false, true})
    {
        SCOPED_TRACE(hash ? "hashing" : "writing only");
        TempDir dir;
        const fs::path file = dir.WriteFile("setup.exe", std::string(100, 'k'));
        fs::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(60);
        HashingFileWriter writer(out);
        std::ostream stream(&writer);
        if (hash)
            writer.startHashing(file, 60);
        EXPECT_EQ(stream.tellp(), std::streampos(60));
        stream.write("0123456789", 10);
        EXPECT_EQ(stream.tellp(), std::streampos(70));
        stream.flush();
        EXPECT_EQ(stream.tellp(), std::streampos(70));
        EXPECT_TRUE(writer.finish());
        out.close();
        EXPECT_EQ(ReadFile(file), std::string(60, 'k') + "0123456789" + std::string(30, 'k'));
    }
}

// A write that fails on the worker ends the writing and gives no checksum;
// the failure reaches the caller's stream, at the latest when it finishes.
TEST(HashingFileWriterTest, FailedWriteOnTheWayGivesNoChecksum)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full: a file whose every write fails";
    fs::fstream out("/dev/full", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(out);
    HashingFileWriter writer(out);
    std::ostream stream(&writer);
    writer.startHashing("/dev/full", 0);
    const std::string body = Pattern(4 * 1024 * 1024, 5);
    for (std::size_t at = 0; at < body.size() && stream; at += 8192)
        stream.write(body.data() + at, 8192);
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(writer.checksum(), "");
    EXPECT_EQ(stream.tellp(), std::streampos(-1));
}
