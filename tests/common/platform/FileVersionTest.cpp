#include "common/platform/FileVersion.h"
#include "common/platform/PeVersionReader.h"
#include "tests/support/PeImage.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Korvane;
using Korvane::Test::MakePe64ImageWithVersion;
using Korvane::Test::MakePeImage;
using Korvane::Test::MakePeImageWithVersion;

namespace
{
void Put32(std::string& image, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Offset of the fixed version block, found through its signature.
size_t FixedInfoOffset(const std::string& image)
{
    const size_t at = image.find(std::string("\xBD\x04\xEF\xFE", 4));
    EXPECT_NE(at, std::string::npos);
    return at;
}

bool ReadFromMemory(const std::string& image, std::string& version)
{
    std::istringstream in(image);
    uint32_t ms = 0;
    uint32_t ls = 0;
    if (!Platform::ReadPeFileVersion(in, ms, ls))
        return false;
    version = FormatFileVersion(ms, ls);
    return true;
}
}

TEST(FileVersion, ReadsFixedVersionOfPeImages)
{
    const struct
    {
        const char* name;
        std::string image;
        const char* expected;
    } cases[] = {
        {"first part above 8 bits", MakePeImageWithVersion(300, 2, 3, 4), "300.2.3.4"},
        {"plain", MakePeImageWithVersion(1, 2, 3, 4), "1.2.3.4"},
        {"every part at its largest", MakePeImageWithVersion(65535, 65535, 65535, 65535), "65535.65535.65535.65535"},
        {"second part above 8 bits", MakePeImageWithVersion(256, 0x1FF, 65535, 0), "256.511.65535.0"},
        {"PE32+", MakePe64ImageWithVersion(5, 6, 40000, 8), "5.6.40000.8"},
    };
    Korvane::Test::TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string version = "keep";
        EXPECT_TRUE(GetFileVersion(dir.WriteFile("app.exe", c.image).string(), version));
        EXPECT_EQ(version, c.expected);
    }
}

TEST(FileVersion, FailsWithoutReadableVersionAndKeepsText)
{
    std::string badSignature = MakePeImageWithVersion(1, 2, 3, 4);
    Put32(badSignature, FixedInfoOffset(badSignature), 0x12345678);
    std::string badKey = MakePeImageWithVersion(1, 2, 3, 4);
    badKey[FixedInfoOffset(badKey) - 34] = 'X'; // first letter of L"VS_VERSION_INFO"
    std::string badPeSignature = MakePeImageWithVersion(1, 2, 3, 4);
    badPeSignature[0x41] = 'X';
    std::string farHeader = MakePeImageWithVersion(1, 2, 3, 4);
    Put32(farHeader, 0x3C, 0xFFFFFFF0u);
    std::string unknownMagic = MakePeImageWithVersion(1, 2, 3, 4);
    unknownMagic[0x58] = 0x07;

    const struct
    {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty file", ""},
        {"text file", "MZ is not enough to make an executable\n"},
        {"no version resource", MakePeImage()},
        {"fixed block signature", badSignature},
        {"version block key", badKey},
        {"PE signature", badPeSignature},
        {"PE header beyond the end", farHeader},
        {"optional header magic", unknownMagic},
    };
    Korvane::Test::TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string version = "keep";
        EXPECT_FALSE(GetFileVersion(dir.WriteFile("file.exe", c.content).string(), version));
        EXPECT_EQ(version, "keep");
    }
    std::string version = "keep";
    EXPECT_FALSE(GetFileVersion((dir / "missing.exe").string(), version));
    EXPECT_FALSE(GetFileVersion(dir.path().string(), version)); // a folder
    EXPECT_EQ(version, "keep");
}

TEST(FileVersion, TruncatedImagesFail)
{
    for (const std::string& image : {MakePeImageWithVersion(1, 2, 3, 4), MakePe64ImageWithVersion(1, 2, 3, 4)})
    {
        const size_t needed = FixedInfoOffset(image) + 16; // through dwFileVersionLS
        std::string version;
        for (size_t length = 0; length < needed; ++length)
            ASSERT_FALSE(ReadFromMemory(image.substr(0, length), version)) << "length " << length;
        EXPECT_TRUE(ReadFromMemory(image.substr(0, needed), version));
    }
}

// Every single corrupted byte or field must be read safely (the sanitizer
// builds catch any read outside the image).
TEST(FileVersion, CorruptedImagesAreReadSafely)
{
    const std::string original = MakePeImageWithVersion(1, 2, 3, 4);
    std::string version;
    for (size_t at = 0; at < original.size(); ++at)
    {
        std::string image = original;
        image[at] = static_cast<char>(image[at] ^ 0xFF);
        ReadFromMemory(image, version);
    }
    for (size_t at = 0; at + 4 <= original.size(); at += 2)
        for (uint32_t value : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 0x80000018u, 0x00000600u})
        {
            std::string image = original;
            Put32(image, at, value);
            ReadFromMemory(image, version);
        }
}
