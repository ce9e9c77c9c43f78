/*
 * Walks a PE image from its DOS header to the fixed version block. ReadPeFileVersion finds the
 * section table and resource directory, descends the resource tree through Subdirectory and
 * FindResourceEntry, and turns addresses into file offsets with RvaToFileOffset. All reads go
 * through one ImageReader, which measures the stream once and refuses ranges outside it. The two
 * outputs are written only after the last check has passed.
 */
#include "common/platform/PeVersionReader.h"

#include <array>

namespace Korvane::Platform
{
namespace
{
constexpr uint16_t kOptionalMagicPe32 = 0x10B;
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kRtVersion = 16;
// The top bit of an entry's offset marks a further directory; the other 31 bits are the offset
// itself.
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
constexpr uint32_t kFixedFileInfoSize = 52;
// wLength, wValueLength, wType, L"VS_VERSION_INFO\0", padded to 32 bits.
constexpr uint32_t kFixedFileInfoOffset = 40;

// Bounds-checked little-endian reads from a seekable stream.
class ImageReader
{
public:
    explicit ImageReader(std::istream& in) : in(in)
    {
        // A failure state left by earlier use would make seekg fail. If the end cannot be found,
        // size stays 0 and reads of any bytes are refused.
        in.clear();
        if (in.seekg(0, std::ios::end))
        {
            const std::streamoff end = in.tellg();
            size = end > 0 ? static_cast<uint64_t>(end) : 0;
        }
    }

    bool Bytes(uint64_t offset, char* out, uint64_t count)
    {
        // Subtracting after the first test cannot wrap, as offset + count could. With size 100,
        // offset 98 and count 4 are refused because 4 > 2.
        if (offset > size || count > size - offset)
            return false;
        in.clear();
        if (!in.seekg(static_cast<std::streamoff>(offset)))
            return false;
        in.read(out, static_cast<std::streamsize>(count));
        return in.gcount() == static_cast<std::streamsize>(count);
    }

    bool U16(uint64_t offset, uint16_t& value)
    {
        std::array<char, 2> raw{};
        if (!Bytes(offset, raw.data(), raw.size()))
            return false;
        // Built from single bytes, so the host's byte order does not matter: 0x0B, 0x02 gives
        // 0x020B.
        value = static_cast<uint16_t>(Byte(raw[0]) | (Byte(raw[1]) << 8));
        return true;
    }

    bool U32(uint64_t offset, uint32_t& value)
    {
        uint16_t low = 0;
        uint16_t high = 0;
        if (!U16(offset, low) || !U16(offset + 2, high))
            return false;
        value = static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16);
        return true;
    }

private:
    // Goes through unsigned char because a signed char would extend its sign: 0xEF would become
    // 0xFFFFFFEF.
    static uint32_t Byte(char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c)); }

    std::istream& in;
    uint64_t size = 0;
};

struct SectionTable
{
    uint64_t offset = 0;
    uint16_t count = 0;
};

// File offset of an address relative to the image base, through the section
// holding it in its raw (file-backed) data.
bool RvaToFileOffset(ImageReader& reader, const SectionTable& sections, uint32_t rva, uint64_t& fileOffset)
{
    for (uint16_t i = 0; i < sections.count; ++i)
    {
        // Section headers are 40 bytes each.
        const uint64_t header = sections.offset + uint64_t{i} * 40;
        uint32_t virtualAddress = 0;
        uint32_t rawSize = 0;
        uint32_t rawPointer = 0;
        if (!reader.U32(header + 12, virtualAddress) || !reader.U32(header + 16, rawSize) ||
            !reader.U32(header + 20, rawPointer))
            return false;
        // The first test keeps the subtraction from wrapping. With virtual address 0x3000, raw
        // size 0x200 and raw pointer 0x1400, rva 0x3010 maps to 0x1410, while 0x3200 is just past
        // the raw data and does not match.
        if (rva >= virtualAddress && rva - virtualAddress < rawSize)
        {
            fileOffset = uint64_t{rawPointer} + (rva - virtualAddress);
            return true;
        }
    }
    return false;
}

// The entry of a resource directory: with wantedId the entry with that
// numeric id, otherwise the first one. Its offset is relative to the resource root.
bool FindResourceEntry(ImageReader& reader, uint64_t directory, const uint32_t* wantedId, uint32_t& entryOffset)
{
    uint16_t named = 0;
    uint16_t ids = 0;
    // The 16-byte directory header ends with the counts of named and numeric entries; the 8-byte
    // entries follow it, named ones first.
    if (!reader.U16(directory + 12, named) || !reader.U16(directory + 14, ids))
        return false;
    const uint32_t count = uint32_t{named} + ids;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint64_t entry = directory + 16 + uint64_t{i} * 8;
        uint32_t name = 0;
        if (!reader.U32(entry, name) || !reader.U32(entry + 4, entryOffset))
            return false;
        // A named entry has the top bit of this field set, so it cannot match a small id such as
        // 16. entryOffset is meaningful only when true is returned.
        if (wantedId == nullptr || name == *wantedId)
            return true;
    }
    return false;
}

bool Subdirectory(ImageReader& reader, uint64_t root, uint64_t directory, const uint32_t* wantedId, uint64_t& next)
{
    uint32_t entryOffset = 0;
    if (!FindResourceEntry(reader, directory, wantedId, entryOffset) || (entryOffset & kSubdirectoryFlag) == 0)
        return false;
    // Offsets in the tree count from its root, not from the directory holding the entry.
    next = root + (entryOffset & ~kSubdirectoryFlag);
    return true;
}

bool IsVersionInfoKey(ImageReader& reader, uint64_t keyOffset)
{
    static const char key[] = "VS_VERSION_INFO";
    // sizeof includes the final zero, so 16 units are compared and a longer key with the same
    // beginning is refused.
    for (uint64_t i = 0; i < sizeof(key); ++i)
    {
        uint16_t unit = 0;
        if (!reader.U16(keyOffset + 2 * i, unit) || unit != static_cast<unsigned char>(key[i]))
            return false;
    }
    return true;
}
}

bool ReadPeFileVersion(std::istream& image, uint32_t& fileVersionMS, uint32_t& fileVersionLS)
{
    ImageReader reader(image);

    std::array<char, 4> magic{};
    uint32_t peOffset = 0;
    if (!reader.Bytes(0, magic.data(), 2) || magic[0] != 'M' || magic[1] != 'Z' || !reader.U32(0x3C, peOffset))
        return false;
    if (!reader.Bytes(peOffset, magic.data(), 4) || magic != std::array<char, 4>{'P', 'E', '\0', '\0'})
        return false;

    const uint64_t fileHeader = uint64_t{peOffset} + 4;
    SectionTable sections;
    uint16_t optionalSize = 0;
    uint16_t optionalMagic = 0;
    const uint64_t optional = fileHeader + 20;
    if (!reader.U16(fileHeader + 2, sections.count) || !reader.U16(fileHeader + 16, optionalSize) ||
        !reader.U16(optional, optionalMagic))
        return false;
    // PE32+ has wider fields before these two, which puts both 16 bytes later.
    uint32_t countField = 0;
    uint32_t directoriesField = 0;
    if (optionalMagic == kOptionalMagicPe32)
    {
        countField = 92;
        directoriesField = 96;
    }
    else if (optionalMagic == kOptionalMagicPe32Plus)
    {
        countField = 108;
        directoriesField = 112;
    }
    else
        return false;

    uint32_t directoryCount = 0;
    // Directory entries take 8 bytes, so this is 96 + 16 = 112 for PE32 and 112 + 16 = 128 for
    // PE32+.
    const uint32_t resourceEntry = directoriesField + kResourceDirectoryIndex * 8;
    if (!reader.U32(optional + countField, directoryCount) || directoryCount <= kResourceDirectoryIndex ||
        optionalSize < resourceEntry + 8)
        return false;
    uint32_t resourceRva = 0;
    if (!reader.U32(optional + resourceEntry, resourceRva) || resourceRva == 0)
        return false;
    // The section table starts where the optional header ends by its declared size, which can
    // vary.
    sections.offset = optional + optionalSize;

    // RT_VERSION -> first name -> first language -> data entry.
    uint64_t root = 0;
    if (!RvaToFileOffset(reader, sections, resourceRva, root))
        return false;
    uint64_t names = 0;
    uint64_t languages = 0;
    uint32_t dataEntryOffset = 0;
    // The first two levels must lead to directories and the third to data, so its flag is tested
    // the other way round. The fixed depth means offsets that point back cannot cause an endless
    // walk.
    if (!Subdirectory(reader, root, root, &kRtVersion, names) ||
        !Subdirectory(reader, root, names, nullptr, languages) ||
        !FindResourceEntry(reader, languages, nullptr, dataEntryOffset) ||
        (dataEntryOffset & kSubdirectoryFlag) != 0)
        return false;

    uint32_t dataRva = 0;
    uint32_t dataSize = 0;
    uint64_t versionInfo = 0;
    const uint64_t dataEntry = root + dataEntryOffset;
    // The data entry is located from the root, but holds an image address that needs its own
    // translation. At least 40 + 52 = 92 bytes must be there.
    if (!reader.U32(dataEntry, dataRva) || !reader.U32(dataEntry + 4, dataSize) ||
        dataSize < kFixedFileInfoOffset + kFixedFileInfoSize || !RvaToFileOffset(reader, sections, dataRva, versionInfo))
        return false;

    // VS_VERSIONINFO whose value is the fixed block.
    uint16_t length = 0;
    uint16_t valueLength = 0;
    // The key follows three 16-bit fields, hence offset 6; its 32 bytes end at 38, padded to 40.
    if (!reader.U16(versionInfo, length) || !reader.U16(versionInfo + 2, valueLength) ||
        length < kFixedFileInfoOffset + kFixedFileInfoSize || length > dataSize || valueLength < kFixedFileInfoSize ||
        !IsVersionInfoKey(reader, versionInfo + 6))
        return false;

    const uint64_t fixed = versionInfo + kFixedFileInfoOffset;
    uint32_t signature = 0;
    uint32_t ms = 0;
    uint32_t ls = 0;
    // Each half packs two 16-bit numbers: an ms of 0x00060001 stands for 6.1.
    if (!reader.U32(fixed, signature) || signature != kFixedFileInfoSignature || !reader.U32(fixed + 8, ms) ||
        !reader.U32(fixed + 12, ls))
        return false;
    fileVersionMS = ms;
    fileVersionLS = ls;
    return true;
}
}
