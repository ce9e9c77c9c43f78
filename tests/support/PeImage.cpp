#include "tests/support/PeImage.h"

#include <cstring>

namespace Korvane::Test
{
namespace
{
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kPeOffset = 0x40;
constexpr uint32_t kTextRva = 0x1000;
constexpr uint32_t kTextFile = 0x200;
constexpr uint32_t kRsrcRva = 0x2000;
constexpr uint32_t kRsrcFile = 0x400;

void Put16(std::string& image, size_t at, uint16_t value)
{
    image[at] = static_cast<char>(value & 0xFF);
    image[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& image, size_t at, uint32_t value)
{
    Put16(image, at, static_cast<uint16_t>(value & 0xFFFF));
    Put16(image, at + 2, static_cast<uint16_t>(value >> 16));
}

void Put64(std::string& image, size_t at, uint64_t value)
{
    Put32(image, at, static_cast<uint32_t>(value & 0xFFFFFFFFu));
    Put32(image, at + 4, static_cast<uint32_t>(value >> 32));
}

void PutSection(std::string& image, size_t at, const char* name, uint32_t virtualSize, uint32_t rva,
                uint32_t fileOffset, uint32_t characteristics)
{
    std::memcpy(&image[at], name, std::strlen(name));
    Put32(image, at + 8, virtualSize);
    Put32(image, at + 12, rva);
    Put32(image, at + 16, kFileAlignment);
    Put32(image, at + 20, fileOffset);
    Put32(image, at + 36, characteristics);
}

// Resource tree RT_VERSION -> id 1 -> language 0x409 -> VS_VERSIONINFO holding
// only its VS_FIXEDFILEINFO. Returns the used size of the section.
uint32_t PutVersionResource(std::string& image, uint32_t fileVersionMS, uint32_t fileVersionLS)
{
    const size_t base = kRsrcFile;
    // Three one-entry directory levels, each a 16-byte header and an 8-byte entry.
    const uint32_t ids[3] = {16, 1, 0x409};
    for (uint32_t level = 0; level < 3; ++level)
    {
        const size_t dir = base + level * 0x18;
        Put16(image, dir + 14, 1); // NumberOfIdEntries
        Put32(image, dir + 16, ids[level]);
        const uint32_t next = (level + 1) * 0x18;
        Put32(image, dir + 20, level < 2 ? (0x80000000u | next) : next);
    }
    const uint32_t dataEntry = 0x48;
    const uint32_t versionInfo = 0x58;
    const uint32_t versionInfoSize = 92;
    Put32(image, base + dataEntry, kRsrcRva + versionInfo);
    Put32(image, base + dataEntry + 4, versionInfoSize);

    const size_t vi = base + versionInfo;
    Put16(image, vi, versionInfoSize);
    Put16(image, vi + 2, 52); // sizeof(VS_FIXEDFILEINFO)
    Put16(image, vi + 4, 0);  // binary value
    const char key[] = "VS_VERSION_INFO";
    for (size_t i = 0; i < sizeof(key); ++i)
        Put16(image, vi + 6 + 2 * i, static_cast<uint16_t>(key[i]));
    const size_t fixed = vi + 40; // header and key padded to a 32-bit boundary
    Put32(image, fixed, 0xFEEF04BDu);
    Put32(image, fixed + 4, 0x00010000u);
    Put32(image, fixed + 8, fileVersionMS);
    Put32(image, fixed + 12, fileVersionLS);
    Put32(image, fixed + 16, fileVersionMS); // product version
    Put32(image, fixed + 20, fileVersionLS);
    Put32(image, fixed + 24, 0x3F);     // dwFileFlagsMask
    Put32(image, fixed + 32, 0x40004);  // VOS_NT_WINDOWS32
    Put32(image, fixed + 36, 1);        // VFT_APP
    return versionInfo + versionInfoSize;
}

std::string BuildImage(bool is64, bool withVersion, uint32_t fileVersionMS, uint32_t fileVersionLS)
{
    const uint32_t fileSize = withVersion ? kRsrcFile + kFileAlignment : kRsrcFile;
    std::string image(fileSize, '\0');

    image[0] = 'M';
    image[1] = 'Z';
    Put32(image, 0x3C, kPeOffset);

    std::memcpy(&image[kPeOffset], "PE\0\0", 4);
    const size_t coff = kPeOffset + 4;
    const uint16_t optionalSize = is64 ? 240 : 224;
    const uint16_t sections = withVersion ? 2 : 1;
    Put16(image, coff, is64 ? 0x8664 : 0x014C);
    Put16(image, coff + 2, sections);
    Put16(image, coff + 16, optionalSize);
    Put16(image, coff + 18, is64 ? 0x0022 : 0x0102);

    const size_t opt = coff + 20;
    Put16(image, opt, is64 ? 0x20B : 0x10B);
    Put32(image, opt + 4, kFileAlignment); // SizeOfCode
    Put32(image, opt + 16, kTextRva);      // AddressOfEntryPoint
    Put32(image, opt + 20, kTextRva);      // BaseOfCode
    if (is64)
        Put64(image, opt + 24, 0x140000000ull);
    else
        Put32(image, opt + 28, 0x400000);
    Put32(image, opt + 32, kSectionAlignment);
    Put32(image, opt + 36, kFileAlignment);
    Put16(image, opt + 40, is64 ? 5 : 4); // OS version
    Put16(image, opt + 48, is64 ? 5 : 4); // subsystem version
    Put32(image, opt + 56, (withVersion ? kRsrcRva : kTextRva) + kSectionAlignment); // SizeOfImage
    Put32(image, opt + 60, kFileAlignment);                                             // SizeOfHeaders
    Put16(image, opt + 68, 3); // console subsystem
    const size_t directories = opt + (is64 ? 112 : 96);
    if (is64)
    {
        Put64(image, opt + 72, 0x100000);
        Put64(image, opt + 80, 0x1000);
        Put64(image, opt + 88, 0x100000);
        Put64(image, opt + 96, 0x1000);
        Put32(image, opt + 108, 16);
    }
    else
    {
        Put32(image, opt + 72, 0x100000);
        Put32(image, opt + 76, 0x1000);
        Put32(image, opt + 80, 0x100000);
        Put32(image, opt + 84, 0x1000);
        Put32(image, opt + 92, 16);
    }

    const size_t sectionTable = opt + optionalSize;
    PutSection(image, sectionTable, ".text", 1, kTextRva, kTextFile, 0x60000020u);
    image[kTextFile] = static_cast<char>(0xC3); // ret

    if (withVersion)
    {
        const uint32_t used = PutVersionResource(image, fileVersionMS, fileVersionLS);
        PutSection(image, sectionTable + 40, ".rsrc", used, kRsrcRva, kRsrcFile, 0x40000040u);
        Put32(image, directories + 2 * 8, kRsrcRva); // resource directory
        Put32(image, directories + 2 * 8 + 4, used);
        Put32(image, opt + 8, kFileAlignment); // SizeOfInitializedData
    }
    return image;
}

uint32_t Pack(uint16_t high, uint16_t low)
{
    return (static_cast<uint32_t>(high) << 16) | low;
}
}

std::string MakePeImage()
{
    return BuildImage(false, false, 0, 0);
}

std::string MakePeImageWithVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    return BuildImage(false, true, Pack(a, b), Pack(c, d));
}

std::string MakePe64ImageWithVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    return BuildImage(true, true, Pack(a, b), Pack(c, d));
}

std::string WithBytesAt(std::string image, size_t at, const std::string& bytes)
{
    if (image.size() < at + bytes.size())
        image.resize(at + bytes.size(), '\0');
    image.replace(at, bytes.size(), bytes);
    return image;
}

size_t FirstSectionNameOffset(const std::string& image)
{
    const auto byte = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(image.at(at))); };
    const size_t pe = byte(0x3C) | byte(0x3D) << 8;
    return pe + 24 + (byte(pe + 20) | byte(pe + 21) << 8);
}

const std::string NsisFirstHeader("\0\0\0\0\xEF\xBE\xAD\xDE" "NullsoftInst", 20);
const std::string InnoOffsetTableId("rDlPtS\xCD\xE6\xD7\x7B\x0B\x2A", 12);

std::string MakeNsisMarkedImage()
{
    return WithBytesAt(MakePeImage(), kRsrcFile, NsisFirstHeader);
}

std::string MakeInnoMarkedImage()
{
    return WithBytesAt(MakePeImage(), kTextFile + 0x10, InnoOffsetTableId);
}

std::string MakeBurnMarkedImage()
{
    const std::string image = MakePeImage();
    return WithBytesAt(image, FirstSectionNameOffset(image), ".wixburn");
}
}
