// The project's folders include one another one way only: each folder sits on
// a floor and includes its own files and those of lower floors, never a
// folder of its own floor or above. docs/architecture.md draws the floors.

#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace
{
// Bottom to top. The three programs share the top floor: none of them may
// include another's files.
const std::map<std::string, int>& Floors()
{
    static const std::map<std::string, int> floors{
        {"common", 0},
        {"updatemanager/src/parse", 1},
        {"updatemanager/src/net", 1},
        {"updatemanager/src/trust", 1},
        {"updatemanager/src/product", 1},
        {"updatemanager/src/verify", 2},
        {"updatemanager/src/delta", 3},
        {"updatemanager/src/install", 3},
        {"updatemanager/src/report", 3},
        {"updatemanager/src/scanner", 3},
        {"updatemanager/src/download", 4},
        {"updatemanager/src", 5},
        {"releasefolder", 6},
        {"releasechange", 7},
        {"publishrelease", 8},
        {"resourcesserver", 8},
        {"updater", 8},
    };
    return floors;
}

// The folder a project path belongs to: common/platform/X.h is in "common",
// updatemanager/src/net/X.h in "updatemanager/src/net". Empty for a path in no
// folder of the table (a generated header, a test, a system header).
std::string FolderOf(const std::string& path)
{
    static const std::regex room("^(updatemanager/src/[a-z]+)/[^/]+$");
    std::smatch match;
    if (std::regex_match(path, match, room))
        return match[1];
    if (path.rfind("updatemanager/src/", 0) == 0)
        return "updatemanager/src";
    const std::string top = path.substr(0, path.find('/'));
    return Floors().count(top) != 0 ? top : std::string();
}

struct Include
{
    std::string file;
    int line;
    std::string target;
};

std::vector<Include> ProjectIncludes(const fs::path& root)
{
    // Quoted project headers, and the GUI toolkit's own.
    static const std::regex quoted("^\\s*#\\s*include\\s+(?:\"([^\"]+)\"|<(juce_[^>]*)>)");
    std::vector<Include> includes;
    for (const auto& entry : Floors())
    {
        const fs::path dir = root / entry.first;
        if (!fs::is_directory(dir))
            continue;
        for (fs::recursive_directory_iterator it(dir), end; it != end; ++it)
        {
            const std::string extension = it->path().extension().string();
            if (!fs::is_regular_file(it->status()) || (extension != ".h" && extension != ".cpp"))
                continue;
            const std::string file = fs::relative(it->path(), root).generic_string();
            std::ifstream in(it->path().string());
            std::string text;
            for (int line = 1; std::getline(in, text); ++line)
            {
                std::smatch match;
                if (std::regex_search(text, match, quoted))
                    includes.push_back({file, line, match[1].matched ? match[1].str() : "<" + match[2].str() + ">"});
            }
        }
    }
    return includes;
}
} // namespace

TEST(IncludeDirectionTest, EachFolderIncludesItsOwnFilesAndLowerFloorsOnly)
{
    const fs::path root = Korvane::Test::SourceDir();
    ASSERT_TRUE(fs::is_directory(root / "updatemanager" / "src")) << root;

    // Every folder of the update library is on the table, so that a new one
    // is given its floor.
    for (fs::directory_iterator it(root / "updatemanager" / "src"), end; it != end; ++it)
    {
        if (fs::is_directory(it->status()))
        {
            EXPECT_EQ(Floors().count("updatemanager/src/" + it->path().filename().string()), 1u)
                << it->path().filename() << " has no floor in this test or in docs/architecture.md";
        }
    }

    const std::vector<Include> includes = ProjectIncludes(root);
    ASSERT_GT(includes.size(), 100u);
    for (const Include& include : includes)
    {
        const std::string from = FolderOf(include.file);
        if (include.target.rfind("<juce_", 0) == 0)
        {
            EXPECT_EQ(from, "updater") << include.file << ":" << include.line << " includes " << include.target
                                       << ": only the updater's window uses the GUI toolkit";
            continue;
        }
        const std::string to = FolderOf(include.target);
        if (from.empty() || to.empty() || from == to)
            continue;
        EXPECT_LT(Floors().at(to), Floors().at(from))
            << include.file << ":" << include.line << " includes " << include.target << ": " << from
            << " may include only folders below it";
    }
}
