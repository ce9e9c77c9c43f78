#include "updatemanager/src/product/LocalProductInfo.h"
#include "updatemanager/src/product/ProductKey.h"
#include "updatemanager/src/product/ProductStatus.h"
#include "updatemanager/src/product/Version.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <map>

namespace
{
using namespace Korvane::UpdateManager;

TEST(ProductStatusTest, NamesEveryStateAndRejectsOthers)
{
    const std::map<int32_t, std::string> expected = {
        {0, "unknown"},
        {1, "up-to-date"},
        {2, "update needed"},
        {3, "waiting for other downloads"},
        {4, "download in progress"},
        {5, "download paused"},
        {6, "download interrupted"},
        {7, "download error"},
        {8, "installer available"},
        {9, "installer start"},
        {10, "install in progress"},
        {11, "install complete"},
        {12, "uninstaller start"},
        {13, "uninstall in progress"},
        {14, "uninstall complete"},
        {15, "latest update doesn't support this OS"},
        {16, "error"},
        {17, "<error state unknown>"},
        {-1, "<error state unknown>"},
        {INT32_MIN, "<error state unknown>"},
        {INT32_MAX, "<error state unknown>"},
    };
    for (const auto& [status, name] : expected)
        EXPECT_EQ(name, StatusName(status)) << "status " << status;
    EXPECT_EQ("install complete", StatusName(StatusInstallComplete));
    EXPECT_EQ("latest update doesn't support this OS", StatusName(StatusOsNotSupported));
}

TEST(ProductRecordTest, KeysOrderByIdThenType)
{
    EXPECT_LT(ProductKey("A", "soft"), ProductKey("B", "firmware"));
    EXPECT_LT(ProductKey("A", "firmware"), ProductKey("A", "soft"));
    EXPECT_LT(ProductKey("Z", "soft"), ProductKey("a", "soft")); // byte order, not case-folded
    EXPECT_EQ(ProductKey("A", ProductTypeSoft), ProductKey("A", "soft"));
    EXPECT_NE(ProductKey("A", "soft"), ProductKey("A", "manual"));
}

constexpr uint64_t V(uint64_t a, uint64_t b, uint64_t c = 0, uint64_t d = 0)
{
    return (a << 48) | (b << 32) | (c << 16) | d;
}

TEST(VersionTest, ParsesAsSpecifiedTable)
{
    const std::vector<std::pair<std::string, uint64_t>> cases = {
        {"1.2", V(1, 2)},
        {"2.10.0.1157", V(2, 10, 0, 1157)},
        {"1.2.3", V(1, 2, 3)},
        {"1.2.3.4", V(1, 2, 3, 4)},
        {"1.2.3.4.5", V(1, 2, 3, 4)},
        {"1.2.3.4.x", V(1, 2, 3, 4)}, // parts after the fourth are not read
        {"65535.65535.65535.65535", UINT64_MAX},
        {"-1.0", V(65535, 0)},
        {"+1.-2", V(1, 65534)},
        {"-0.1", V(0, 1)},
        {"007.08", V(7, 8)},
        {"0.0", 0},
        {"5", 0},
        {"", 0},
        {"1.x", 0},
        {"not_installed", 0},
        {"unknown", 0},
        {"1..2", 0},
        {"1.2.", 0},
        {".1.2", 0},
        {"1.65536", 0},
        {"1.-65536", 0},
        {"1.99999999999999999999", 0},
        {"1.+", 0},
        {"1.+-2", 0},
        {"1. 2", 0},
        {"1.2 ", 0},
        {"0x1.2", 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expected, ParseVersion(text)) << "\"" << text << "\"";
}

TEST(VersionTest, OrdersByParsedValue)
{
    EXPECT_TRUE(IsOlderVersion("0.0", "0.0.0.1"));
    EXPECT_TRUE(IsOlderVersion("1.9", "1.10"));
    EXPECT_TRUE(IsOlderVersion("1.2.3.4", "1.3"));
    EXPECT_FALSE(IsOlderVersion("1.2", "1.2.0.0"));
    EXPECT_FALSE(IsOlderVersion("1.2.0.0", "1.2"));
    EXPECT_FALSE(IsOlderVersion("2.0", "1.65535.65535.65535"));
    // An unreadable version reads as 0: older than anything readable, never newer.
    EXPECT_TRUE(IsOlderVersion("not_installed", "0.1"));
    EXPECT_FALSE(IsOlderVersion("1.0", "garbage"));
    EXPECT_FALSE(IsOlderVersion("garbage", "0.0"));
}

class UninstallerCheckTest : public testing::Test
{
protected:
    Korvane::Test::TempDir temp;

    LocalProductInfo Product(const std::string& version, std::vector<std::string> paths,
                             const std::string& minVersion = {})
    {
        LocalProductInfo info(ProductKey("sku", ProductTypeSoft), "Name", version);
        info.uninstallerPaths = std::move(paths);
        info.uninstallerMinVersion = minVersion;
        // Stale results must be overwritten by every check.
        info.hasUninstaller = true;
        info.uninstallerIndex = 99;
        return info;
    }
};

TEST_F(UninstallerCheckTest, FindsFirstExistingPath)
{
    const std::string missing = (temp / "missing.exe").string();
    const std::string second = temp.WriteFile("b/uninstall.exe", "x").string();
    const std::string third = temp.WriteFile("c/uninstall.exe", "x").string();
    const std::string folder = (temp / "b").string();

    struct Case
    {
        std::vector<std::string> paths;
        bool has;
        int32_t index;
    };
    const std::vector<Case> cases = {
        {{}, false, 0},
        {{missing}, false, 0},
        {{second}, true, 0},
        {{missing, second, third}, true, 1},
        {{missing, missing, third}, true, 2},
        {{"", missing}, false, 0},
        {{missing, folder}, true, 1}, // anything but "not found" counts, a folder too
        {{second + "/below"}, false, 0},  // a path through a file is not found
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.paths));
        LocalProductInfo info = Product("1.0", c.paths);
        info.CheckUninstaller();
        EXPECT_EQ(c.has, info.hasUninstaller);
        EXPECT_EQ(c.index, info.uninstallerIndex);
    }
}

TEST_F(UninstallerCheckTest, MinimumVersionGatesTheUninstaller)
{
    const std::string missing = (temp / "missing.exe").string();
    const std::string present = temp.WriteFile("uninstall.exe", "x").string();

    struct Case
    {
        std::string version;
        std::string minVersion;
        bool has;
    };
    const std::vector<Case> cases = {
        {"not_installed", "2.0", false}, // reads as 0, older than the minimum
        {"1.9.9", "2.0", false},
        {"2.0", "2.0", true},
        {"2.0.0.1", "2.0", true},
        {"not_installed", "", true},      // no minimum: any version
        {"3.0", "garbage", true},         // an unreadable minimum reads as 0
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version + " / " + c.minVersion);
        LocalProductInfo info = Product(c.version, {missing, present}, c.minVersion);
        info.CheckUninstaller();
        EXPECT_EQ(c.has, info.hasUninstaller);
        EXPECT_EQ(c.has ? 1 : 0, info.uninstallerIndex);
    }
}

TEST(LocalProductInfoTest, ConstructorFillsFieldsInOrder)
{
    LocalProductInfo info(ProductKey("123", ProductTypeFirmware), "Device", "1.0", "/opt/target");
    EXPECT_EQ("123", info.key.id);
    EXPECT_EQ("firmware", info.key.type);
    EXPECT_EQ("Device", info.name);
    EXPECT_EQ("1.0", info.version);
    EXPECT_EQ("/opt/target", info.installFolder);
    EXPECT_TRUE(info.getResources);
    EXPECT_FALSE(info.hasUninstaller);
    EXPECT_EQ(0, info.uninstallerIndex);
    EXPECT_TRUE(info.uninstallerPaths.empty());
    EXPECT_TRUE(info.properties.empty());
}
}
