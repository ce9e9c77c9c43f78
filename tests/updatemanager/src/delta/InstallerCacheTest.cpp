// The installer cache on real files: a kept installer replaces the
// product's earlier one in one rename, products do not share a file, and a
// cache that cannot be written leaves the installer where it was.
#include "updatemanager/src/delta/InstallerCache.h"

#include "tests/support/TempDir.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

using Korvane::Test::ReadFile;
using Korvane::Test::TempDir;
using Korvane::UpdateManager::InstallerCache;
using Korvane::UpdateManager::ProductKey;
namespace fs = boost::filesystem;

TEST(InstallerCache, KeepsTheLastInstalledFileOfEachProduct)
{
    TempDir dir;
    const InstallerCache cache(dir / "cache" / "installers");
    const ProductKey demo("demo", "soft");
    const ProductKey other("../other\\name", "soft");
    EXPECT_EQ(cache.Find(demo), "");

    const struct
    {
        ProductKey key;
        std::string content;
    } kept[] = {{demo, "release one"}, {other, "other product"}, {demo, "release two"}};
    for (const auto& k : kept)
    {
        const fs::path installed = dir.WriteFile("Downloads/setup.exe", k.content);
        ASSERT_TRUE(cache.Keep(k.key, installed));
        EXPECT_FALSE(fs::exists(installed));
        EXPECT_EQ(ReadFile(cache.Find(k.key)), k.content);
    }
    EXPECT_EQ(ReadFile(cache.Find(other)), "other product");
    EXPECT_EQ(cache.PathFor(other).parent_path(), dir / "cache" / "installers");
    std::size_t files = 0;
    for (fs::directory_iterator it(dir / "cache" / "installers"), end; it != end; ++it)
        ++files;
    EXPECT_EQ(files, 2u);
}

TEST(InstallerCache, ACacheThatCannotBeWrittenLeavesTheInstallerInPlace)
{
    TempDir dir;
    dir.WriteFile("not-a-folder", "x");
    const fs::path installed = dir.WriteFile("Downloads/setup.exe", "installed");
    for (const fs::path& folder : {dir / "not-a-folder" / "installers", fs::path()})
    {
        SCOPED_TRACE(folder.string());
        const InstallerCache cache(folder);
        EXPECT_FALSE(cache.Keep(ProductKey("demo", "soft"), installed));
        EXPECT_EQ(ReadFile(installed), "installed");
        EXPECT_EQ(cache.Find(ProductKey("demo", "soft")), "");
    }
}
