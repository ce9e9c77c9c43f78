// The remembered installed release on real files, and the step-down rule:
// what was remembered reads back only while its file is whole and signed,
// and anything else means nothing is remembered.
#include "updatemanager/src/delta/InstalledRelease.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestReleaseKey.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <functional>

using Korvane::Test::ReadFile;
using Korvane::Test::TempDir;
using Korvane::Test::TestReleaseKey;
using namespace Korvane::UpdateManager;
namespace fs = boost::filesystem;

namespace
{
ReleaseStatement Statement(const std::string& sku, const std::string& version)
{
    ReleaseStatement statement;
    statement.sku = sku;
    statement.version = version;
    statement.size = 402;
    statement.sha256 = std::string(64, 'c');
    return statement;
}

const ReleaseVerifier& Keys()
{
    static const ReleaseVerifier verifier({TestReleaseKey::PublicKey});
    return verifier;
}
}

TEST(InstalledRelease, RemembersTheLastSignedReleaseOfEachProductBesideItsKeptInstaller)
{
    TempDir dir;
    const InstallerCache cache(dir / "installers");
    const InstalledRelease installed(cache);
    const ProductKey demo("demo", "soft");
    const ProductKey other("other", "soft");
    EXPECT_FALSE(installed.Version(demo, Keys()).has_value());
    EXPECT_EQ(installed.PathFor(demo).parent_path(), cache.PathFor(demo).parent_path());

    for (const char* version : {"2.0", "1.0", "2.1"})
    {
        const ReleaseStatement statement = Statement("demo", version);
        ASSERT_TRUE(installed.Remember(demo, statement, TestReleaseKey::Sign(statement)));
        EXPECT_EQ(installed.Version(demo, Keys()), std::optional<std::string>(version));
    }
    EXPECT_FALSE(installed.Version(other, Keys()).has_value());
    // Replaced in one rename: no temporary file is left.
    std::size_t files = 0;
    for (fs::directory_iterator it(dir / "installers"), end; it != end; ++it)
        ++files;
    EXPECT_EQ(files, 1u);

    // A folder that cannot be made remembers nothing, and says so by its result.
    dir.WriteFile("not-a-folder", "x");
    const InstallerCache blocked(dir / "not-a-folder" / "installers");
    const ReleaseStatement statement = Statement("demo", "2.0");
    EXPECT_FALSE(InstalledRelease(blocked).Remember(demo, statement, TestReleaseKey::Sign(statement)));
    EXPECT_FALSE(InstalledRelease(InstallerCache({})).Remember(demo, statement, TestReleaseKey::Sign(statement)));
}

TEST(InstalledRelease, ADamagedOrForeignFileMeansNothingIsRemembered)
{
    const ProductKey demo("demo", "soft");
    const ReleaseStatement other = Statement("other", "9.0");
    const std::function<std::string(const std::string&)> damages[] = {
        [](const std::string&) { return std::string(); },
        [](const std::string& text) { return text.substr(0, text.size() / 2); },
        [](const std::string& text) { return text.substr(0, 30); },
        [](const std::string&) { return std::string(8192, 'x'); },
        [](const std::string& text) { return std::string(text).replace(text.find("version=2.0"), 11, "version=9.0"); },
        [](const std::string& text) { return "korvane-installed-v2" + text.substr(20); },
        [](const std::string& text) { return text + "extra=line\n"; },
        // Another product's signed release under this product's name.
        [&](const std::string&) {
            return "korvane-installed-v1\nsignature=" + TestReleaseKey::Sign(other) + "\n" + other.Bytes();
        },
        // Signed by a key the build does not trust.
        [](const std::string&) {
            const ReleaseStatement statement = Statement("demo", "2.0");
            return "korvane-installed-v1\nsignature=" +
                   TestReleaseKey::Sign(statement, Korvane::Releases::ReleaseSigningKey::Generate()) + "\n" +
                   statement.Bytes();
        },
    };
    for (std::size_t i = 0; i < std::size(damages); ++i)
    {
        SCOPED_TRACE(i);
        TempDir dir;
        const InstallerCache cache(dir / "installers");
        const InstalledRelease installed(cache);
        const ReleaseStatement statement = Statement("demo", "2.0");
        ASSERT_TRUE(installed.Remember(demo, statement, TestReleaseKey::Sign(statement)));
        const std::string text = ReadFile(installed.PathFor(demo));
        dir.WriteFile(fs::relative(installed.PathFor(demo), dir.path()).string(), damages[i](text));
        EXPECT_FALSE(installed.Version(demo, Keys()).has_value());
        fs::remove(installed.PathFor(demo));
        EXPECT_FALSE(installed.Version(demo, Keys()).has_value());
    }
}

TEST(InstalledRelease, AnOlderReleaseFollowsOnlyAsTheSignedStepDownFromTheInstalledOrANewerOne)
{
    const struct
    {
        const char* installed;
        const char* offered;
        const char* stepDownFrom;
        bool allowed;
    } cases[] = {
        {"2.0", "2.1", "", true},      {"2.0", "2.0", "", true},       {"2.0", "2.0.0.0", "", true},
        {"2.0", "1.0", "", false},     {"2.0", "1.0", "2.0", true},    {"2.0", "1.0", "2.1", true},
        {"2.0", "1.0", "1.5", false},  {"2.0", "1.9.9", "2.0", true},  {"2.0", "1.0", "not a version", false},
        {"10.0", "9.0", "9.5", false}, {"10.0", "9.0", "10.0", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.installed) + " -> " + c.offered + " from " + c.stepDownFrom);
        EXPECT_EQ(InstalledRelease::AllowsStep(c.installed, c.offered, c.stepDownFrom), c.allowed);
    }
}
