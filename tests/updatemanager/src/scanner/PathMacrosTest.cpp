/*
 * Checks how ExpandPathMacros replaces tokens such as "<data>" in a text. Each test builds a
 * PathMacroSources from a fixed folder table and a fixed "SystemDrive", so the results don't
 * depend on the machine that runs them. The expected texts cover known, unknown, unclosed and
 * nested tokens, and folders that can't be found.
 */
#include "updatemanager/src/scanner/PathMacros.h"

#include <gtest/gtest.h>

#include <map>

using namespace Korvane::UpdateManager;
using Korvane::KnownFolder;

namespace
{
// Known folders as on a 32-bit process: no Program Files for 64-bit programs.
PathMacroSources Sources(std::map<KnownFolder, std::string> folders, std::string systemDrive)
{
    PathMacroSources sources;
    // Both lambdas capture copies, because the returned sources are used after the parameters of
    // this function are gone.
    sources.knownFolder = [folders](KnownFolder folder, std::string& path) {
        const auto found = folders.find(folder);
        if (found == folders.end())
            return false;
        path = found->second;
        return true;
    };
    sources.environment = [systemDrive](const std::string& name) {
        return name == "SystemDrive" ? systemDrive : std::string();
    };
    return sources;
}

// ProgramFilesX64 is left out on purpose of the 32-bit case: "<pf64>" then has to come from the
// drive, so "C:" gives "C:\Program Files".
const std::map<KnownFolder, std::string> windowsFolders = {
    {KnownFolder::ProgramFilesX86, "C:\\Program Files (x86)"},
    {KnownFolder::ProgramData, "C:\\ProgramData"},
    {KnownFolder::Profile, "C:\\Users\\ana"},
};

TEST(ExpandPathMacrosTest, ReplacesKnownTokensAndLeavesTheRest)
{
    const struct
    {
        std::string text, expected;
    } cases[] = {
        {"<pf86>\\Vendor\\app.exe", "C:\\Program Files (x86)\\Vendor\\app.exe"},
        {"<pf64>\\Vendor\\app.exe", "C:\\Program Files\\Vendor\\app.exe"},
        {"<data>\\Vendor;<user>\\AppData", "C:\\ProgramData\\Vendor;C:\\Users\\ana\\AppData"},
        {"<pf86><pf86>", "C:\\Program Files (x86)C:\\Program Files (x86)"},
        {"<PF86>\\app.exe", "<PF86>\\app.exe"},
        {"<windir>\\<data>", "<windir>\\C:\\ProgramData"},
        {"<pf86\\app.exe", "<pf86\\app.exe"},
        {"a > b <data", "a > b <data"},
        {"<x<data>", "<x<data>"}, // the token runs from the first "<" to the next ">"
        {"", ""},
    };
    // The drive is needed for the "<pf64>" case only.
    const PathMacroSources sources = Sources(windowsFolders, "C:");
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ExpandPathMacros(c.text, sources)) << c.text;
}

TEST(ExpandPathMacrosTest, TokensWhoseFolderIsUnknownStayUnchanged)
{
    // No folders and no drive, so even the fallback for "<pf64>" has nothing to build on.
    const PathMacroSources none = Sources({}, "");
    EXPECT_EQ("<pf86>/<pf64>/<data>/<user>", ExpandPathMacros("<pf86>/<pf64>/<data>/<user>", none));

    // A 64-bit process is told the folder and needs no "SystemDrive".
    std::map<KnownFolder, std::string> with64 = windowsFolders;
    with64[KnownFolder::ProgramFilesX64] = "D:\\Programs";
    EXPECT_EQ("D:\\Programs\\x", ExpandPathMacros("<pf64>\\x", Sources(with64, "")));
}

TEST(ExpandPathMacrosTest, InsertedTextIsNotExpandedAgain)
{
    // The folder for "<data>" itself contains "<user>". That token must survive, while the
    // "<user>" of the input text becomes "/home/ana".
    const PathMacroSources sources = Sources({{KnownFolder::ProgramData, "/srv/<user>"},
                                              {KnownFolder::Profile, "/home/ana"}},
                                             "");
    EXPECT_EQ("/srv/<user>/x and /home/ana", ExpandPathMacros("<data>/x and <user>", sources));
}
}
