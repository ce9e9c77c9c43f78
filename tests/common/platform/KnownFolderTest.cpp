#include "common/platform/KnownFolder.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using Korvane::GetKnownFolderPath;
using Korvane::KnownFolder;

namespace
{
// Sets or clears an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name(name)
    {
        if (const char* old = std::getenv(name))
            saved = old;
        Apply(value);
    }
    ~ScopedEnv() { Apply(saved); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Apply(const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    const char* name;
    std::optional<std::string> saved;
};

std::optional<std::string> Lookup(KnownFolder folder)
{
    std::string path = "unchanged";
    if (GetKnownFolderPath(folder, path))
        return path;
    EXPECT_EQ(path, "unchanged");
    return std::nullopt;
}
}

TEST(KnownFolder, DownloadsFollowsUserDirsFile)
{
    Korvane::Test::TempDir dir;
    const std::string home = (dir / "home").string();
    const std::string config = (dir / "config").string();
    const struct
    {
        const char* name;
        const char* userDirs; // nullptr: no file
        std::string expected;
    } cases[] = {
        {"home relative", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Dl Files\"\n", home + "/Dl Files"},
        {"absolute with trailing slash", "XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n", "/srv/downloads"},
        {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"\n", home + "/a\"b"},
        {"last assignment wins", "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
        {"other folders only", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", home + "/Downloads"},
        {"relative value ignored", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", home + "/Downloads"},
        {"unclosed quote ignored", "XDG_DOWNLOAD_DIR=\"/broken\n", home + "/Downloads"},
        {"no file", nullptr, home + "/Downloads"},
    };
    ScopedEnv homeEnv("HOME", home);
    ScopedEnv configEnv("XDG_CONFIG_HOME", config);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove(dir / "config/user-dirs.dirs");
        if (c.userDirs != nullptr)
            dir.WriteFile("config/user-dirs.dirs", c.userDirs);
        EXPECT_EQ(Lookup(KnownFolder::Downloads), c.expected);
    }
}

TEST(KnownFolder, DownloadsUsesDefaultConfigFolderUnderHome)
{
    Korvane::Test::TempDir dir;
    dir.WriteFile(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
    ScopedEnv homeEnv("HOME", dir.path().string());
    ScopedEnv configEnv("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(Lookup(KnownFolder::Downloads), dir.path().string() + "/Incoming");
}

TEST(KnownFolder, ProfileIsHome)
{
    ScopedEnv configEnv("XDG_CONFIG_HOME", std::nullopt);
    {
        ScopedEnv homeEnv("HOME", std::string("/home/someone/"));
        EXPECT_EQ(Lookup(KnownFolder::Profile), "/home/someone");
    }
    for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")})
    {
        ScopedEnv homeEnv("HOME", home);
        EXPECT_EQ(Lookup(KnownFolder::Profile), std::nullopt);
        EXPECT_EQ(Lookup(KnownFolder::Downloads), std::nullopt);
    }
}

TEST(KnownFolder, MachineFolders)
{
    ScopedEnv homeEnv("HOME", std::nullopt); // machine folders do not depend on the user
    EXPECT_EQ(Lookup(KnownFolder::ProgramData), "/var/lib");
    EXPECT_EQ(Lookup(KnownFolder::ProgramFilesX86), "/opt");
    EXPECT_EQ(Lookup(KnownFolder::ProgramFilesX64), "/opt");
}

TEST(KnownFolder, LocalAppDataFollowsDataHome)
{
    const struct
    {
        std::optional<std::string> home;
        std::optional<std::string> dataHome;
        std::optional<std::string> expected;
    } cases[] = {
        {std::string("/home/someone"), std::nullopt, std::string("/home/someone/.local/share")},
        {std::string("/home/someone"), std::string("/srv/data/"), std::string("/srv/data")},
        {std::string("/home/someone"), std::string("relative"), std::string("/home/someone/.local/share")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
    {
        ScopedEnv homeEnv("HOME", c.home);
        ScopedEnv dataEnv("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(Lookup(KnownFolder::LocalAppData), c.expected);
    }
}
