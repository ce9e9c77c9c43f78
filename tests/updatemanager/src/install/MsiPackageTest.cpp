#include "updatemanager/src/install/MsiPackage.h"

#include "common/platform/CommandLinePieces.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using Korvane::UpdateManager::MsiPackage;
using Words = std::vector<std::wstring>;

namespace
{
// words, then the pieces the platform makes of a command line's part.
Words Joined(Words words, const std::wstring& part)
{
    for (const std::wstring& piece : Korvane::Platform::CommandLinePieces(part))
        words.push_back(piece);
    return words;
}

TEST(MsiPackage, MsiexecWordsKeepThePackageInOneWord)
{
    const std::wstring msiexec = L"C:\\windows\\system32\\msiexec.exe";
    const struct
    {
        std::wstring package;
        bool silent;
        std::string silentWords;
        std::wstring extra;
        Words words;
    } cases[] = {
        {L"C:\\d\\setup.msi", true, "", L"", {L"\"" + msiexec + L"\"", L"/i", L"\"C:\\d\\setup.msi\"", L"/qn", L"/norestart"}},
        {L"C:\\d\\setup.msi", false, "", L"", {L"\"" + msiexec + L"\"", L"/i", L"\"C:\\d\\setup.msi\""}},
        // The release's words replace msiexec's own, for the silent start only.
        {L"C:\\d\\setup.msi", true, "/qn REBOOT=ReallySuppress", L"",
         Joined({L"\"" + msiexec + L"\"", L"/i", L"\"C:\\d\\setup.msi\""}, L"/qn REBOOT=ReallySuppress")},
        {L"C:\\d\\setup.msi", false, "/qn", L"", {L"\"" + msiexec + L"\"", L"/i", L"\"C:\\d\\setup.msi\""}},
        {L"C:\\My D\u00f6wnloads & more\\\u65e5\u672c.msi", true, "", L"INSTALLDIR=x",
         {L"\"" + msiexec + L"\"", L"/i", L"\"C:\\My D\u00f6wnloads & more\\\u65e5\u672c.msi\"", L"/qn", L"/norestart",
          L"INSTALLDIR=x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MsiPackage::MsiexecWords(msiexec, c.package, c.silent, c.silentWords, c.extra), c.words);
}

TEST(MsiPackage, OnlyACompoundFileIsAPackage)
{
    Korvane::Test::TempDir dir;
    const struct
    {
        const char* name;
        std::string content;
        MsiPackage::Content expected;
    } cases[] = {
        {"package.msi", MsiPackage::Signature + std::string(600, '\0'), MsiPackage::Content::Package},
        {"exact.msi", MsiPackage::Signature, MsiPackage::Content::Package},
        {"program.msi", "MZ\x90\0\x03\0\0\0 a program named as a package", MsiPackage::Content::NotAPackage},
        {"short.msi", MsiPackage::Signature.substr(0, 7), MsiPackage::Content::NotAPackage},
        {"empty.msi", "", MsiPackage::Content::NotAPackage},
        {"flipped.msi", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE0", MsiPackage::Content::NotAPackage},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MsiPackage::Examine(dir.WriteFile(c.name, c.content)), c.expected) << c.name;
    EXPECT_EQ(MsiPackage::Examine(dir / "missing.msi"), MsiPackage::Content::Unreadable);
}
}
