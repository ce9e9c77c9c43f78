// Known folders through SHGetKnownFolderPath, narrowed to the ANSI code page,
// and the path macros built on them.
#include "common/platform/KnownFolder.h"
#include "updatemanager/src/scanner/PathMacros.h"
#include "Win32TestSupport.h"

#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

using namespace Korvane;
using namespace Korvane::Test;

namespace
{
// Checks GetKnownFolderPath and ExpandPathMacros against what the shell itself reports.
// SystemFolder fetches the wide path straight from SHGetKnownFolderPath, and the tests compare its
// narrowed form with the path the platform layer returns. A failed lookup must leave the caller's
// string alone, which a preset "unchanged" reveals. Two tests alter state outside themselves, the
// Downloads registry value and the SystemDrive variable, and put it back before they judge the
// outcome.
bool SystemFolder(const KNOWNFOLDERID& id, std::wstring& path)
{
    PWSTR wide = nullptr;
    const bool found = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &wide));
    if (found)
        path = wide;
    // The shell's buffer is the caller's to free even after a failed call, and freeing null does
    // nothing, so one unconditional call covers both outcomes.
    CoTaskMemFree(wide);
    return found;
}

struct FolderCase
{
    const char* name;
    KnownFolder folder;
    const KNOWNFOLDERID* id;

    // GoogleTest finds this friend by argument-dependent lookup and prints the name instead of the
    // struct's raw bytes.
    friend void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }
};

class KnownFolderTest : public testing::TestWithParam<FolderCase>
{
};

TEST_P(KnownFolderTest, IsTheSystemsFolderInTheAnsiCodePage)
{
    std::wstring expected;
    ASSERT_TRUE(SystemFolder(*GetParam().id, expected));
    std::string path;
    ASSERT_TRUE(GetKnownFolderPath(GetParam().folder, path));
    EXPECT_EQ(Narrow(expected), path);
    // The size test comes first so that the indexing stays in range; a bare root such as "C:\" has
    // three characters and is refused.
    EXPECT_TRUE(path.size() > 3 && path[1] == ':' && path[2] == '\\') << path;
    EXPECT_TRUE(FileExists(expected)) << path;
}

INSTANTIATE_TEST_SUITE_P(Folders, KnownFolderTest,
                         testing::Values(FolderCase{"Downloads", KnownFolder::Downloads, &FOLDERID_Downloads},
                                         FolderCase{"ProgramData", KnownFolder::ProgramData, &FOLDERID_ProgramData},
                                         FolderCase{"ProgramFilesX86", KnownFolder::ProgramFilesX86,
                                                    &FOLDERID_ProgramFilesX86},
                                         FolderCase{"Profile", KnownFolder::Profile, &FOLDERID_Profile}),
                         [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

// A 32-bit process is never told where 64-bit programs live.
TEST(KnownFolder, ProgramFilesX64OnlyInA64BitProcess)
{
    std::string path = "unchanged";
    const bool found = GetKnownFolderPath(KnownFolder::ProgramFilesX64, path);
    if (Is32BitProcess())
    {
        EXPECT_FALSE(found);
        EXPECT_EQ("unchanged", path);
    }
    else
    {
        std::wstring expected;
        ASSERT_TRUE(SystemFolder(FOLDERID_ProgramFilesX64, expected));
        EXPECT_TRUE(found);
        EXPECT_EQ(Narrow(expected), path);
    }
}

// A folder whose name the ANSI code page cannot hold fails instead of naming
// another folder. Only in Wine's throwaway prefix, since it moves the user's
// Downloads (through the shell-folder value that Wine reads every time).
TEST(KnownFolder, UnrepresentablePathFails)
{
    if (!RunsUnderWine())
        GTEST_SKIP() << "moves the Downloads folder; run under Wine only";
    if (GetACP() == CP_UTF8)
        GTEST_SKIP() << "a UTF-8 ANSI code page represents every name";
    const wchar_t* const shellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    const wchar_t* const downloads = L"{374DE290-123F-4565-9164-39C4925E467B}";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, shellFolders, 0, KEY_READ | KEY_SET_VALUE, &key));
    wchar_t original[MAX_PATH] = {};
    // In bytes: the buffer's capacity going in, the stored length coming out. The restore below
    // reuses this length and the type, so the value returns in its original form.
    DWORD originalSize = sizeof(original);
    DWORD type = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(key, downloads, nullptr, &type, reinterpret_cast<BYTE*>(original), &originalSize));
    const std::wstring unrepresentable = L"C:\\users\\\u65e5\u672c\u8a9e";
    // The folder has to exist, so that a missing directory cannot be what makes the lookup fail.
    CreateDirectoryW(unrepresentable.c_str(), nullptr);
    // The size is in bytes and counts the terminator: 12 characters plus one, at two bytes each,
    // make 26.
    RegSetValueExW(key, downloads, 0, REG_SZ, reinterpret_cast<const BYTE*>(unrepresentable.c_str()),
                   static_cast<DWORD>((unrepresentable.size() + 1) * sizeof(wchar_t)));

    std::string path = "unchanged";
    testing::internal::CaptureStdout();
    const bool found = GetKnownFolderPath(KnownFolder::Downloads, path);
    // Empties the C runtime's buffer so that the whole message is in the capture before it is
    // read.
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();

    // Put back before the folder goes, so the value does not name a removed directory.
    RegSetValueExW(key, downloads, 0, type, reinterpret_cast<const BYTE*>(original), originalSize);
    RegCloseKey(key);
    RemoveDirectoryW(unrepresentable.c_str());
    EXPECT_FALSE(found);
    EXPECT_EQ("unchanged", path);
    // The conversion itself succeeded, so the code printed is the cause, not
    // whatever an earlier call left behind.
    EXPECT_EQ("GetLastError after WideCharToMultiByte returned 1113\n", printed); // ERROR_NO_UNICODE_TRANSLATION
}

TEST(PathMacros, ExpandFromTheKnownFolders)
{
    std::string pf86, data, user;
    ASSERT_TRUE(GetKnownFolderPath(KnownFolder::ProgramFilesX86, pf86));
    ASSERT_TRUE(GetKnownFolderPath(KnownFolder::ProgramData, data));
    ASSERT_TRUE(GetKnownFolderPath(KnownFolder::Profile, user));
    // "<PF64>" shows that macro names are case-sensitive, and the unknown "<other>" passes through
    // untouched.
    EXPECT_EQ(pf86 + "\\V\\a.exe;" + data + ";" + user + ";<PF64>;<other>",
              UpdateManager::ExpandPathMacros("<pf86>\\V\\a.exe;<data>;<user>;<PF64>;<other>"));
}

// "<pf64>" falls back to %SystemDrive%\Program Files when the known folder
// lookup fails, as it always does in a 32-bit process.
TEST(PathMacros, ProgramFiles64FallsBackToTheSystemDrive)
{
    std::string pf64;
    const bool known = GetKnownFolderPath(KnownFolder::ProgramFilesX64, pf64);
    const char* drive = std::getenv("SystemDrive");
    ASSERT_NE(nullptr, drive);
    // Copied because the pointer from getenv may not survive the _putenv_s calls below.
    const std::string savedDrive = drive;

    const std::string expanded = UpdateManager::ExpandPathMacros("<pf64>\\Vendor");
    if (known)
        EXPECT_EQ(pf64 + "\\Vendor", expanded);
    else
        EXPECT_EQ(savedDrive + "\\Program Files\\Vendor", expanded);

    // An empty value removes the variable. With neither a known folder nor a drive to build on,
    // the macro must stay unexpanded; where the folder is known, the drive plays no part.
    _putenv_s("SystemDrive", "");
    const std::string withoutDrive = UpdateManager::ExpandPathMacros("<pf64>\\Vendor");
    _putenv_s("SystemDrive", savedDrive.c_str());
    EXPECT_EQ(known ? pf64 + "\\Vendor" : "<pf64>\\Vendor", withoutDrive);
}
}
