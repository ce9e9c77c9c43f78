#include "updatemanager/src/install/InstallerMaker.h"

#include "common/platform/MappedFile.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace Korvane::UpdateManager
{
namespace
{
using Platform::InstallerKind;

// Inno Setup 5.1.5 and later: the offset table's 12-byte signature, in a
// resource of the loader's image.
constexpr std::string_view InnoOffsetTableId("rDlPtS\xCD\xE6\xD7\x7B\x0B\x2A", 12);
// Earlier loaders: "Inno" at 0x30, then the table's offset and its complement.
constexpr std::string_view InnoLegacyId("Inno", 4);
constexpr uint64_t InnoLegacyHeaderAt = 0x30;
constexpr std::string_view InnoTablePrefix("rDlPtS", 6);
// NSIS's first header: flags, then 0xDEADBEEF and "NullsoftInst".
constexpr std::string_view NsisSignature("\xEF\xBE\xAD\xDE" "NullsoftInst", 16);
constexpr uint64_t NsisAlignment = 512;
constexpr std::string_view BurnSection(".wixburn", 8);

class Bytes
{
public:
    Bytes(const unsigned char* data, uint64_t size) : data(data), size(size) {}

    bool Has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }

    bool Holds(uint64_t offset, std::string_view text) const
    {
        return Has(offset, text.size()) && std::memcmp(data + offset, text.data(), text.size()) == 0;
    }

    uint32_t U32(uint64_t offset) const
    {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | data[offset + static_cast<uint64_t>(i)];
        return value;
    }

    uint16_t U16(uint64_t offset) const { return static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8)); }

    bool Contains(uint64_t end, std::string_view text) const
    {
        const unsigned char* last = data + std::min(end, size);
        return std::search(data, last, text.begin(), text.end(), [](unsigned char byte, char c) {
                   return byte == static_cast<unsigned char>(c);
               }) != last;
    }

    const unsigned char* data;
    uint64_t size;
};

// Where the PE image's sections end in the file, and whether one is Burn's.
struct Image
{
    bool valid = false;
    uint64_t end = 0;
    bool burnSection = false;
};

Image ReadImage(const Bytes& bytes)
{
    Image image;
    if (!bytes.Holds(0, "MZ") || !bytes.Has(0x3C, 4))
        return image;
    const uint64_t pe = bytes.U32(0x3C);
    if (!bytes.Holds(pe, std::string_view("PE\0\0", 4)) || !bytes.Has(pe + 4, 20))
        return image;
    const uint16_t sections = bytes.U16(pe + 6);
    const uint64_t table = pe + 24 + bytes.U16(pe + 20);
    constexpr uint64_t SectionSize = 40;
    if (!bytes.Has(table, sections * SectionSize))
        return image;
    image.valid = true;
    image.end = table + sections * SectionSize;
    for (uint16_t i = 0; i < sections; ++i)
    {
        const uint64_t section = table + i * SectionSize;
        image.burnSection = image.burnSection || bytes.Holds(section, BurnSection);
        const uint64_t rawSize = bytes.U32(section + 16);
        const uint64_t rawAt = bytes.U32(section + 20);
        if (rawSize != 0)
            image.end = std::max(image.end, rawAt + rawSize);
    }
    image.end = std::min(image.end, bytes.size);
    return image;
}

bool IsInnoSetup(const Bytes& bytes, const Image& image)
{
    if (bytes.Holds(InnoLegacyHeaderAt, InnoLegacyId) && bytes.Has(InnoLegacyHeaderAt + 4, 8))
    {
        const uint32_t table = bytes.U32(InnoLegacyHeaderAt + 4);
        if ((table ^ bytes.U32(InnoLegacyHeaderAt + 8)) == 0xFFFFFFFFu && bytes.Holds(table, InnoTablePrefix))
            return true;
    }
    return bytes.Contains(image.end, InnoOffsetTableId);
}

bool IsNsis(const Bytes& bytes, const Image& image)
{
    // The loader looks for its header after its own image, block by block.
    for (uint64_t at = (image.end + NsisAlignment - 1) / NsisAlignment * NsisAlignment; bytes.Has(at, 4 + NsisSignature.size());
         at += NsisAlignment)
        if (bytes.Holds(at + 4, NsisSignature))
            return true;
    return false;
}
}

InstallerKind InstallerMaker::Recognise(const unsigned char* data, uint64_t size)
{
    const Bytes bytes(data, size);
    const Image image = ReadImage(bytes);
    if (!image.valid)
        return InstallerKind::Program;
    if (image.burnSection)
        return InstallerKind::WixBurn;
    if (IsInnoSetup(bytes, image))
        return InstallerKind::InnoSetup;
    if (IsNsis(bytes, image))
        return InstallerKind::Nsis;
    return InstallerKind::Program;
}

InstallerKind InstallerMaker::RecogniseFile(const boost::filesystem::path& file)
{
    try
    {
        const Platform::MappedFile mapped = Platform::MappedFile::OpenForReading(file.native());
        return Recognise(mapped.Data(), mapped.Size());
    }
    catch (const std::runtime_error&)
    {
        return InstallerKind::Program;
    }
}
}
