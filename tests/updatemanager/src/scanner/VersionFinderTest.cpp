/*
 * Tests the classes that find a product's version: from a program file, from a JSON file, through
 * a registry value that names a folder, and the set that asks several finders in turn. They share
 * one contract: FindVersion returns whether a version was found, writes it to the first argument
 * and reports through the second whether the file exists. The tests preset both arguments to see
 * what a finder writes and what it leaves alone. Files are made in a temporary folder, and the
 * registry is a fake that also records the reads.
 */
#include "common/platform/TextConversion.h"
#include "tests/support/DeepJson.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PeImage.h"
#include "tests/support/TempDir.h"
#include "tests/updatemanager/src/scanner/FakeRegistry.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/JsonVersionFinder.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Korvane::UpdateManager;
using Korvane::Platform::FromUtf8;
using Korvane::Platform::RegistryRoot;
using Korvane::Platform::RegistryView;
using Korvane::Test::AcceptedJsonDepth;
using Korvane::Test::DeepMember;
using Korvane::Test::FakeRegistry;
using Korvane::Test::LogCapture;
using Korvane::Test::MakePeImage;
using Korvane::Test::MakePeImageWithVersion;
using Korvane::Test::TempDir;

namespace
{
// Put into the version before a call; still there afterwards means that the finder didn't write to
// it.
const std::string untouched = "untouched";

// One row of a table for Check. The text pointers aren't owned, so a built string must be kept in
// a variable that outlives the row.
struct FinderCase
{
    const char* name;
    const char* content; // nullptr: no file
    bool found;
    bool fileExists;
    // The text expected after the call, which is the preset one if the finder must not write.
    std::string version;
};

// Writes a case's file and returns its wide path: nothing for nullptr, a PE
// image for "PE:none" and "PE:1.2.3.4", else the text itself.
std::wstring WriteCase(const TempDir& dir, const char* name, const char* content)
{
    // The path is returned although nothing is written, so that a finder can be pointed at a
    // missing file.
    if (!content)
        return FromUtf8((dir / name).string());
    const std::string text = content;
    // The two markers are compared as whole texts; other content, such as "not an executable", is
    // written unchanged.
    const std::string bytes = text == "PE:none"      ? MakePeImage()
                              : text == "PE:1.2.3.4" ? MakePeImageWithVersion(1, 2, 3, 4)
                                                     : text;
    return FromUtf8(dir.WriteFile(name, bytes).string());
}

// Used under two alias names, which gives the tests of each finder a suite name of their own while
// they share this code.
class FinderFiles : public ::testing::Test
{
protected:
    std::wstring Write(const char* name, const char* content) { return WriteCase(dir, name, content); }

    template <typename Finder>
    void Check(const FinderCase& c)
    {
        SCOPED_TRACE(c.name);
        const Finder finder(Write(c.name, c.content));
        std::string version = untouched;
        // Starts as the opposite of the expected answer, so the check fails if the finder never
        // sets it.
        bool fileExists = !c.fileExists;
        EXPECT_EQ(c.found, finder.FindVersion(version, fileExists));
        EXPECT_EQ(c.fileExists, fileExists);
        // Checked for failures too, where the version must normally be left as it was.
        EXPECT_EQ(c.version, version);
    }

    TempDir dir;
};

using FileVersionFinderTest = FinderFiles;

TEST_F(FileVersionFinderTest, ReadsVersionResourceAndTellsWhetherTheFileExists)
{
    // "No version" has two forms that callers must be able to tell apart: no file at all, and a
    // file without a version resource. A file that isn't a program belongs to the second.
    const FinderCase cases[] = {
        {"missing.exe", nullptr, false, false, untouched},
        {"plain.exe", "PE:none", false, true, untouched},
        {"text.exe", "not an executable", false, true, untouched},
        {"app.exe", "PE:1.2.3.4", true, true, "1.2.3.4"},
    };
    for (const FinderCase& c : cases)
        Check<FileVersionFinder>(c);
}

TEST_F(FileVersionFinderTest, LogsTheVersionFound)
{
    LogCapture log({"update_manager"});
    // The log is opened first, but writing the file adds nothing to it: the list below must hold
    // exactly one message.
    const std::wstring path = Write("app.exe", "PE:1.2.3.4");
    std::string version;
    bool fileExists = false;
    ASSERT_TRUE(FileVersionFinder(path).FindVersion(version, fileExists));
    EXPECT_EQ(std::vector<std::string>{"FileVersion: Found version 1.2.3.4 for item " + (dir / "app.exe").string()},
              log.Messages("update_manager"));
}

using JsonVersionFinderTest = FinderFiles;

TEST_F(JsonVersionFinderTest, ReadsTheVersionMember)
{
    // Nested exactly as deep as is still accepted. Kept in a variable because the table stores
    // only a pointer to its text.
    const std::string deepest = R"({"version": "3.0", )" + DeepMember(AcceptedJsonDepth) + "}";
    const FinderCase cases[] = {
        {"missing.json", nullptr, false, false, untouched},
        {"good.json", R"({"name": "x", "version": "2.10.0.1157"})", true, true, "2.10.0.1157"},
        // An empty version is handed on, so that a set can tell it from "unknown".
        {"empty.json", R"({"version": ""})", false, true, ""},
        {"deepest.json", deepest.c_str(), true, true, "3.0"},
    };
    for (const FinderCase& c : cases)
        Check<JsonVersionFinder>(c);
}

TEST_F(JsonVersionFinderTest, BadFilesAreReportedAndLeaveTheVersionAlone)
{
    // Deep enough to overflow the stack of a reader without a depth limit.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // One level more than the deepest file accepted above, so the two tests fix the limit from
    // both sides. The version stands in front of the deep part and must still not be reported.
    const std::string oneTooDeep = R"({"version": "3.0", )" + DeepMember(AcceptedJsonDepth + 1) + "}";
    // Besides broken syntax this covers well-formed JSON without a usable "version": a member of
    // another name, and an array in place of an object. All are reported with the same prefix.
    const std::pair<const char*, const char*> cases[] = {
        {"broken.json", R"({"version": "1.0")"},
        {"noversion.json", R"({"ver": "1.0"})"},
        {"array.json", R"(["1.0"])"},
        {"empty-file.json", ""},
        {"deep.json", deep.c_str()},
        {"one-too-deep.json", oneTooDeep.c_str()},
    };
    for (const auto& [name, content] : cases)
    {
        SCOPED_TRACE(name);
        LogCapture log({"update_manager"});
        const JsonVersionFinder finder(Write(name, content));
        std::string version = untouched;
        bool fileExists = false;
        EXPECT_FALSE(finder.FindVersion(version, fileExists));
        // A file that can't be read as JSON still exists, which later makes the difference between
        // "unknown" and "not_installed".
        EXPECT_TRUE(fileExists);
        EXPECT_EQ(untouched, version);
        const auto messages = log.Messages("update_manager");
        // Exactly one message for each file; the assertion also guards the access to the first
        // element below.
        ASSERT_EQ(1u, messages.size());
        const std::string prefix = "Bad json syntax in file '" + (dir / name).string() + "': ";
        EXPECT_EQ(prefix, messages[0].substr(0, prefix.size()));
        EXPECT_GT(messages[0].size(), prefix.size()) << "the reader's reason is missing";
    }
}

class RegKeyVersionFinderTest : public ::testing::Test
{
protected:
    // Resets both results before each call, so one test can run many finders without seeing old
    // answers. The file flag starts as true, because a failed lookup has to turn it to false.
    bool Find(const RegKeyVersionFinder& finder)
    {
        version = untouched;
        fileExists = true;
        return finder.FindVersion(version, fileExists);
    }

    TempDir dir;
    FakeRegistry registry;
    std::string version;
    bool fileExists = false;
};

TEST_F(RegKeyVersionFinderTest, SplitsKeyTextAtItsLastSeparator)
{
    const struct
    {
        // Both kinds of slash separate, and the last one of either kind decides:
        // "HKEY_CURRENT_USER/Software\Dir" splits before "Dir". The rest keeps its slashes as
        // written. Without a separator the whole text serves as both path and value name.
        std::wstring keyText, keyPath, valueName;
    } cases[] = {
        {L"HKEY_LOCAL_MACHINE\\Software\\Vendor\\InstallDir", L"HKEY_LOCAL_MACHINE\\Software\\Vendor", L"InstallDir"},
        {L"HKEY_CURRENT_USER\\Software/Vendor/Path", L"HKEY_CURRENT_USER\\Software/Vendor", L"Path"},
        {L"HKEY_CURRENT_USER/Software\\Dir", L"HKEY_CURRENT_USER/Software", L"Dir"},
        {L"InstallDir", L"InstallDir", L"InstallDir"},
    };
    for (const auto& c : cases)
    {
        const RegKeyVersionFinder finder(c.keyText, L"app.exe", L"", registry);
        EXPECT_EQ(c.keyPath, finder.KeyPath());
        EXPECT_EQ(c.valueName, finder.ValueName());
    }
}

TEST_F(RegKeyVersionFinderTest, ResolvesTheRootInAnyCaseAndTriesThe64BitViewFirst)
{
    // No value is planted in this test. Each lookup therefore fails in the first view and goes on
    // to the second, which makes both reads visible.
    const struct
    {
        std::wstring keyText;
        RegistryRoot root;
    } cases[] = {
        {L"hkey_local_machine\\Software\\Vendor\\Product\\InstallDir", RegistryRoot::LocalMachine},
        {L"HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product\\InstallDir", RegistryRoot::LocalMachine},
        {L"Hkey_Current_User\\Software\\Vendor\\Product\\InstallDir", RegistryRoot::CurrentUser},
        {L"HKEY_CLASSES_ROOT\\Software\\Vendor\\Product\\InstallDir", RegistryRoot::ClassesRoot},
    };
    for (const auto& c : cases)
    {
        // The registry is shared by the cases, so the reads of the previous one must go before
        // they are counted.
        registry.reads.clear();
        EXPECT_FALSE(Find(RegKeyVersionFinder(c.keyText, L"app.exe", L"", registry)));
        EXPECT_FALSE(fileExists);
        // Must be an assertion that stops the test, as the two entries are accessed by index
        // below.
        ASSERT_EQ(2u, registry.reads.size());
        for (const FakeRegistry::Read& read : registry.reads)
        {
            EXPECT_EQ(c.root, read.root);
            // The root name is cut off and passed separately; the sub key starts behind it.
            EXPECT_EQ(L"Software\\Vendor\\Product", read.subKey);
            EXPECT_EQ(L"InstallDir", read.valueName);
        }
        EXPECT_EQ(RegistryView::View64, registry.reads[0].view);
        EXPECT_EQ(RegistryView::Default, registry.reads[1].view);
    }
}

TEST_F(RegKeyVersionFinderTest, OtherRootsAreReportedAndNotRead)
{
    // This message goes to the "external" log and not to "update_manager" like those of the other
    // finders.
    LogCapture log({"external"});
    EXPECT_FALSE(Find(RegKeyVersionFinder(L"HKEY_USERS\\S-1-5-18\\Software\\InstallDir", L"app.exe", L"", registry)));
    EXPECT_FALSE(fileExists);
    // The root is checked before the registry is asked.
    EXPECT_TRUE(registry.reads.empty());
    EXPECT_EQ(std::vector<std::string>{"Reg Key is none of {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "
                                       "HKEY_CLASSES_ROOT}\n The registrykey could not be resolved."},
              log.Messages("external"));
}

TEST_F(RegKeyVersionFinderTest, ReadsTheFileInTheFolderTheValueNames)
{
    const std::string folder = dir.path().string();
    dir.WriteFile("bin/product.exe", MakePeImageWithVersion(1, 2, 3, 4));
    dir.WriteFile("product.exe", MakePeImageWithVersion(5, 6, 7, 8));
    dir.WriteFile("other/product.exe", MakePeImageWithVersion(9, 9, 9, 9));
    dir.WriteFile("noversion.exe", MakePeImage());
    const std::wstring key = L"HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product\\InstallDir";
    const std::wstring subKey = L"Software\\Vendor\\Product";

    const struct
    {
        const char* name;
        // Which views hold the value and with which type. An empty list means that the value is
        // absent.
        std::vector<std::pair<RegistryView, FakeRegistry::Type>> values; // each holding folder
        std::wstring fileName, subFolder;
        // If the value is missing or isn't a plain string there is no folder to look in, so
        // fileExists is false as well, although product.exe is on the disk. It is true without a
        // version only for noversion.exe.
        bool found, fileExists;
        std::string version;
    } cases[] = {
        {"sub-folder", {{RegistryView::View64, FakeRegistry::Type::String}}, L"product.exe", L"bin", true, true,
         "1.2.3.4"},
        {"no sub-folder", {{RegistryView::View64, FakeRegistry::Type::String}}, L"product.exe", L"", true, true,
         "5.6.7.8"},
        {"default view", {{RegistryView::Default, FakeRegistry::Type::String}}, L"product.exe", L"", true, true,
         "5.6.7.8"},
        {"no value", {}, L"product.exe", L"", false, false, untouched},
        {"expand string", {{RegistryView::View64, FakeRegistry::Type::ExpandString}}, L"product.exe", L"", false,
         false, untouched},
        {"dword", {{RegistryView::Default, FakeRegistry::Type::DWord}}, L"product.exe", L"", false, false, untouched},
        {"file missing", {{RegistryView::View64, FakeRegistry::Type::String}}, L"product.exe", L"lib", false, false,
         untouched},
        {"no version resource", {{RegistryView::View64, FakeRegistry::Type::String}}, L"noversion.exe", L"", false,
         true, untouched},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new registry for each case; a value planted for one would otherwise be found by the
        // next.
        FakeRegistry caseRegistry;
        for (const auto& [view, type] : c.values)
            caseRegistry.Set(RegistryRoot::LocalMachine, view, subKey, L"InstallDir", folder, type);
        EXPECT_EQ(c.found, Find(RegKeyVersionFinder(key, c.fileName, c.subFolder, caseRegistry)));
        EXPECT_EQ(c.fileExists, fileExists);
        EXPECT_EQ(c.version, version);
    }
}

TEST_F(RegKeyVersionFinderTest, The64BitViewWinsOverTheDefaultView)
{
    dir.WriteFile("x64/app.exe", MakePeImageWithVersion(6, 4, 0, 0));
    dir.WriteFile("x86/app.exe", MakePeImageWithVersion(3, 2, 0, 0));
    registry.Set(RegistryRoot::CurrentUser, RegistryView::View64, L"Software\\App", L"Dir", (dir / "x64").string());
    registry.Set(RegistryRoot::CurrentUser, RegistryView::Default, L"Software\\App", L"Dir", (dir / "x86").string());

    LogCapture log({"update_manager"});
    EXPECT_TRUE(Find(RegKeyVersionFinder(L"HKEY_CURRENT_USER\\Software\\App\\Dir", L"app.exe", L"", registry)));
    EXPECT_EQ("6.4.0.0", version);
    // The second view isn't even asked once the first has given a result.
    EXPECT_EQ(1u, registry.reads.size());
    // The message names the registry value and not the file. Key path and value name are joined
    // with "/", whatever separator the key text had.
    EXPECT_EQ(std::vector<std::string>{"RegKeyVersion: Found version 6.4.0.0 for item "
                                       "HKEY_CURRENT_USER\\Software\\App/Dir"},
              log.Messages("update_manager"));
}

// Reports a fixed answer and counts how often it was asked.
class StubFinder : public VersionFinder
{
public:
    // The counter belongs to the test and is held by reference: the set takes over the finder
    // itself, so the test couldn't ask it afterwards.
    StubFinder(bool found, bool exists, std::string result, int& calls)
        : found(found), exists(exists), result(std::move(result)), calls(calls)
    {
    }

    bool FindVersion(std::string& version, bool& fileExists) const override
    {
        ++calls;
        // Set on failure too, unlike the version, so a test can combine "not found" with "file
        // exists".
        fileExists = exists;
        if (found)
            version = result;
        return found;
    }

private:
    bool found, exists;
    std::string result;
    int& calls;
};

TEST(VersionFinderSetTest, TriesFindersInOrderAndNamesWhatItCouldNotFind)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files; // a JSON finder for names ending in .json
        bool found;
        // When no finder succeeds the set fills in a word: "unknown" if at least one file existed,
        // else "not_installed", also for an empty set. A broken JSON file followed by a missing
        // program gives "unknown", as the later miss doesn't undo the earlier file. An empty
        // version from a JSON file is passed on as it is.
        std::string version;
    } cases[] = {
        {"second finds", {{"missing.exe", nullptr}, {"app.exe", "PE:1.2.3.4"}}, true, "1.2.3.4"},
        {"file without version", {{"plain.exe", "PE:none"}}, false, "unknown"},
        {"all missing", {{"a.exe", nullptr}, {"b.json", nullptr}}, false, "not_installed"},
        {"empty set", {}, false, "not_installed"},
        {"empty json version", {{"missing.exe", nullptr}, {"empty.json", R"({"version": ""})"}}, false, ""},
        {"broken json then missing", {{"broken.json", "{"}, {"c.exe", nullptr}}, false, "unknown"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A folder for each case, so files of the same name can't leak from one to another.
        TempDir caseDir;
        VersionFinderSet set;
        for (const auto& [name, content] : c.files)
        {
            const std::wstring path = WriteCase(caseDir, name, content);
            // The name alone picks the finder; the content may be broken or absent.
            if (std::string(name).find(".json") != std::string::npos)
                set.Append(std::make_unique<JsonVersionFinder>(path));
            else
                set.Append(std::make_unique<FileVersionFinder>(path));
        }
        // None of the cases expects this text back: the set has to write a version even when it
        // fails.
        std::string version = untouched;
        bool fileExists = false;
        EXPECT_EQ(c.found, set.FindVersion(version, fileExists));
        EXPECT_EQ(c.version, version);
    }
}

TEST(VersionFinderSetTest, StopsAtTheFirstFinderThatSucceeds)
{
    int calls[3] = {0, 0, 0};
    VersionFinderSet set;
    // The three answers differ on purpose: a file without a version, a version without a file, and
    // one that must not be reached.
    set.Append(std::make_unique<StubFinder>(false, true, "", calls[0]));
    set.Append(std::make_unique<StubFinder>(true, false, "2.0", calls[1]));
    set.Append(std::make_unique<StubFinder>(true, true, "3.0", calls[2]));

    std::string version;
    bool fileExists = true;
    EXPECT_TRUE(set.FindVersion(version, fileExists));
    EXPECT_EQ("2.0", version);
    // The second finder said false, which must not take back what an earlier one reported.
    EXPECT_TRUE(fileExists); // from the first finder
    EXPECT_EQ(1, calls[0]);
    EXPECT_EQ(1, calls[1]);
    // Still 0, so the set stopped at "2.0" instead of asking on and discarding the answer.
    EXPECT_EQ(0, calls[2]);
}
}
