// Registry strings as the registry version finder reads them. The values are
// seeded by scripts/test-win32.sh into both views of
// HKLM\Software\KorvaneTest, with different contents in each view.
#include "common/platform/Registry.h"
#include "Win32TestSupport.h"

#include <gtest/gtest.h>

using namespace Korvane::Platform;
using namespace Korvane::Test;

namespace
{
const wchar_t* const kKey = L"Software\\KorvaneTest";

bool Seeded()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

class RegistryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!Seeded())
            GTEST_SKIP() << "registry values not seeded (scripts/test-win32.sh seeds them)";
    }

    // The value, or "<none>" when the read fails.
    static std::string Read(const std::wstring& name, RegistryView view,
                            RegistryRoot root = RegistryRoot::LocalMachine, const std::wstring& subKey = kKey)
    {
        std::string value;
        return SystemRegistry().ReadString(root, subKey, name, view, value) ? value : "<none>";
    }
};

// The default view of a 32-bit process is the 32-bit one (WOW6432Node); a
// 64-bit process sees the 64-bit view either way.
TEST_F(RegistryTest, EachViewReadsItsOwnValues)
{
    const bool wow = Is32BitProcess();
    EXPECT_EQ("view64", Read(L"Both", RegistryView::View64));
    EXPECT_EQ(wow ? "view32" : "view64", Read(L"Both", RegistryView::Default));
    EXPECT_EQ("C:\\only\\64", Read(L"Only64", RegistryView::View64));
    EXPECT_EQ(wow ? "<none>" : "C:\\only\\64", Read(L"Only64", RegistryView::Default));
    EXPECT_EQ("<none>", Read(L"Only32", RegistryView::View64));
    EXPECT_EQ(wow ? "C:\\only\\32" : "<none>", Read(L"Only32", RegistryView::Default));
}

TEST_F(RegistryTest, OnlyStringValuesThatFitTheBuffer)
{
    for (RegistryView view : {RegistryView::View64, RegistryView::Default})
    {
        SCOPED_TRACE(view == RegistryView::View64 ? "64-bit view" : "default view");
        EXPECT_EQ("<none>", Read(L"Expand", view));
        EXPECT_EQ("<none>", Read(L"Number", view));
        // 2047 characters and the terminator fill the 4096-byte buffer; 2048 do not fit.
        EXPECT_EQ(std::string(2047, 'F'), Read(L"Fits", view));
        EXPECT_EQ("<none>", Read(L"Long", view));
        EXPECT_EQ("", Read(L"Empty", view));
        EXPECT_EQ("<none>", Read(L"Missing", view));
        EXPECT_EQ("<none>", Read(L"Both", view, RegistryRoot::LocalMachine, L"Software\\KorvaneTest\\Missing"));
    }
}

TEST_F(RegistryTest, EveryRootMapsToItsHive)
{
    EXPECT_EQ("user", Read(L"Hive", RegistryView::Default, RegistryRoot::CurrentUser));
    EXPECT_EQ("classes", Read(L"Hive", RegistryView::Default, RegistryRoot::ClassesRoot, L"KorvaneTest"));
    EXPECT_EQ("<none>", Read(L"Hive", RegistryView::Default, RegistryRoot::LocalMachine));
}
}
