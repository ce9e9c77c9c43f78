#include "updatemanager/src/install/InstallerMaker.h"

#include "tests/support/NsisInstaller.h"
#include "tests/support/PeImage.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>

namespace fs = boost::filesystem;
using Korvane::Platform::InstallerKind;
using Korvane::UpdateManager::InstallerMaker;

namespace
{
using Korvane::Test::FirstSectionNameOffset;
using Korvane::Test::InnoOffsetTableId;
using Korvane::Test::NsisFirstHeader;
using Korvane::Test::WithBytesAt;

InstallerKind Recognised(const std::string& content)
{
    return InstallerMaker::Recognise(reinterpret_cast<const unsigned char*>(content.data()), content.size());
}

std::string Le32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

TEST(InstallerMaker, RecognisesEachMakersMarkAndNothingElse)
{
    // 0x400 bytes: headers, then the .text section at 0x200, which ends the image.
    const std::string pe = Korvane::Test::MakePeImage();
    ASSERT_EQ(pe.size(), 0x400u);
    const std::string innoLegacy = WithBytesAt(WithBytesAt(pe, 0x30, "Inno" + Le32(0x300) + Le32(~0x300u)), 0x300, "rDlPtS02\x87" "eVx");
    const struct
    {
        const char* what;
        std::string content;
        InstallerKind expected;
    } cases[] = {
        {"a plain program", pe, InstallerKind::Program},
        {"NSIS: its header where the image ends", Korvane::Test::MakeNsisMarkedImage(), InstallerKind::Nsis},
        {"NSIS: its header on a later 512-byte boundary", WithBytesAt(pe, 0xA00, NsisFirstHeader), InstallerKind::Nsis},
        {"NSIS's header off the boundary", WithBytesAt(pe, 0x404, NsisFirstHeader), InstallerKind::Program},
        {"NSIS's header inside the image", WithBytesAt(pe, 0x200, NsisFirstHeader), InstallerKind::Program},
        {"Inno Setup: the offset table's signature in the image", Korvane::Test::MakeInnoMarkedImage(),
         InstallerKind::InnoSetup},
        {"Inno Setup's signature only after the image", WithBytesAt(pe, 0x400, InnoOffsetTableId), InstallerKind::Program},
        {"Inno Setup before 5.1.5: the header at 0x30", innoLegacy, InstallerKind::InnoSetup},
        {"that header with a pointer that does not check", WithBytesAt(innoLegacy, 0x38, Le32(0)), InstallerKind::Program},
        {"WiX Burn: its section", Korvane::Test::MakeBurnMarkedImage(), InstallerKind::WixBurn},
        {"a section named like Burn's but shorter", WithBytesAt(pe, FirstSectionNameOffset(pe), ".wixbur"), InstallerKind::Program},
        // Not PE images: whatever they hold.
        {"empty", "", InstallerKind::Program},
        {"text", "MZ just some text", InstallerKind::Program},
        {"a PE offset past the end", WithBytesAt(pe.substr(0, 0x40), 0x3C, Le32(0x1000)), InstallerKind::Program},
        {"a section table past the end", pe.substr(0, 0x140) + NsisFirstHeader, InstallerKind::Program},
        {"the marks without a PE image", NsisFirstHeader + InnoOffsetTableId + ".wixburn", InstallerKind::Program},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Recognised(c.content), c.expected) << c.what;
}

TEST(InstallerMaker, RecognisesARealNsisInstallerAndReadsFiles)
{
    Korvane::Test::TempDir dir;
    const fs::path product = dir.WriteFile("product.exe", "not much of a product\n");
    const fs::path installer = Korvane::Test::MakeNsisInstaller(dir / "nsis", product, false);
    EXPECT_EQ(InstallerMaker::RecogniseFile(installer), InstallerKind::Nsis);
    EXPECT_EQ(InstallerMaker::RecogniseFile(product), InstallerKind::Program);
    EXPECT_EQ(InstallerMaker::RecogniseFile(dir / "missing.exe"), InstallerKind::Program);
    EXPECT_EQ(InstallerMaker::RecogniseFile(dir.WriteFile("empty.exe", "")), InstallerKind::Program);
}
}
