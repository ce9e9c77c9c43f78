/*
 * Drives Scanner from JSON definition files written to a temporary folder, with planted program
 * files and a fake registry in place of a real machine. LoadDefinition turns the definition into
 * product records and version rules; FindProduct then runs the rules of one key and updates the
 * stored record. The tests first cover how records are built from elements, macros and properties,
 * then the search, and last the load errors. Much of the behaviour is visible only in the
 * "update_manager" log, so a LogCapture has to be opened before the call whose messages are
 * checked.
 */
#include "common/CException.h"
#include "common/platform/TextConversion.h"
#include "tests/support/DeepJson.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PeImage.h"
#include "tests/support/TempDir.h"
#include "tests/updatemanager/src/scanner/FakeRegistry.h"
#include "updatemanager/src/scanner/Scanner.h"

#include <gtest/gtest.h>

#include <regex>

#include <algorithm>

using namespace Korvane::UpdateManager;
using Korvane::KnownFolder;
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
// The same text ends two different messages: the warning for a skipped product and the one for a
// bad "self" member.
const std::string badProductId = "product requires product_id (int) OR sku (string).";

// A scanner whose "<pf86>", "<data>" and "<user>" are folders of a temporary
// folder, as in a 32-bit process without "SystemDrive" (so "<pf64>" stays).
class ScannerTest : public ::testing::Test
{
protected:
    // The platform name "windows" decides which "rules_..." member and which member of a
    // per-platform object applies in these tests.
    ScannerTest() : scanner("windows", registry, Sources(dir.path().string())) {}

    // Static, as it runs while the fixture is still being constructed; the lambda copies root and
    // so doesn't depend on the argument's lifetime.
    static PathMacroSources Sources(const std::string& root)
    {
        PathMacroSources sources;
        sources.knownFolder = [root](KnownFolder folder, std::string& path) {
            switch (folder)
            {
            case KnownFolder::ProgramFilesX86: path = root + "/pf86"; return true;
            case KnownFolder::ProgramData: path = root + "/data"; return true;
            case KnownFolder::Profile: path = root + "/user"; return true;
            default: return false;
            }
        };
        // Each variable reads as empty, which leaves "<pf64>" without a drive to fall back on.
        sources.environment = [](const std::string&) { return std::string(); };
        return sources;
    }

    // Tests that load several definitions in a loop write the same file name again, so each load
    // sees the text of its own case.
    std::wstring Write(const std::string& json, const std::string& name = "scanner.json")
    {
        return FromUtf8(dir.WriteFile(name, json).string());
    }

    bool Load(const std::string& json) { return scanner.LoadDefinition(Write(json)); }

    std::string Path(const std::string& relative) const { return (dir / relative).string(); }

    // Looks at a record without starting a search, unlike FindProduct. Gives nullptr for an
    // unknown key; with duplicate keys the first record wins. Don't keep the pointer across
    // another load.
    const LocalProductInfo* Stored(const ProductKey& key) const
    {
        const auto& products = scanner.Products();
        const auto found = std::find_if(products.begin(), products.end(),
                                        [&key](const LocalProductInfo& product) { return product.key == key; });
        return found == products.end() ? nullptr : &*found;
    }

    // The order of these members matters: scanner is constructed from dir and registry, so both
    // must be declared before it.
    TempDir dir;
    FakeRegistry registry;
    Scanner scanner;
};

TEST_F(ScannerTest, ProductKeyTakesProductIdOrSkuAndTheType)
{
    const std::string rejected = "Bad scanner definition for product 'A': " + badProductId;
    // A number and its text form give the same key, and a missing type becomes "soft". 2147483648
    // is one above the largest signed 32-bit value and is rejected. The rule of one id or the
    // other is applied after the macro is merged: "sku" in the element and "product_id" in the
    // macro are together one too many.
    const struct
    {
        // Raw JSON: element is the first entry of "scanner", macro the body of the macro "m". An
        // element's "type" beats the macro's, but its unusable "product_id" of "4x2" gives way to
        // the macro's 5. A "macro" member inside a macro isn't followed, and an empty macro name
        // counts as none.
        std::string element, macro;
        ProductKey key;      // when the element loads
        std::string warning; // when it is skipped
    } cases[] = {
        {R"({"product_id": 42, "name": "A"})", "{}", {"42", "soft"}, ""},
        {R"({"product_id": "42", "name": "A"})", "{}", {"42", "soft"}, ""},
        {R"({"product_id": -7, "name": "A", "type": "manual"})", "{}", {"-7", "manual"}, ""},
        {R"({"sku": "X", "name": "A"})", "{}", {"X", "soft"}, ""},
        {R"({"product_id": "4x2", "name": "A"})", "{}", {}, rejected},
        {R"({"product_id": 4.5, "name": "A"})", "{}", {}, rejected},
        {R"({"product_id": 2147483648, "name": "A"})", "{}", {}, rejected},
        {R"({"product_id": 42, "sku": "X", "name": "A"})", "{}", {}, rejected},
        {R"({"name": "A"})", "{}", {}, rejected},
        {R"({"sku": "X"})", "{}", {}, "Bad scanner definition for product '': No such node (name)"},
        {R"({"macro": "m", "sku": "X", "name": "A"})", R"({"product_id": 42})", {}, rejected},
        {R"({"macro": "m", "name": "A"})", R"({"product_id": 42, "type": "firmware"})", {"42", "firmware"}, ""},
        {R"({"macro": "m", "product_id": "4x2", "name": "A"})", R"({"product_id": 5})", {"5", "soft"}, ""},
        {R"({"macro": "m", "sku": "X", "name": "A", "type": "soft"})", R"({"type": "firmware"})", {"X", "soft"}, ""},
        {R"({"macro": "m", "sku": "X"})", R"({"name": "From macro", "macro": "m"})", {"X", "soft"}, ""},
        {R"({"macro": "", "sku": "X", "name": "A"})", "{}", {"X", "soft"}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.element + " with macro " + c.macro);
        LogCapture log({"update_manager"});
        // The second entry is valid in each case. It shows that a bad element is skipped alone and
        // the load goes on behind it.
        ASSERT_TRUE(Load(R"({"macros": {"m": )" + c.macro + R"(}, "scanner": [)" + c.element +
                         R"(, {"sku": "later", "name": "Later"}]})"));
        EXPECT_TRUE(scanner.KnowsProduct({"later", "soft"}));
        const auto messages = log.Messages("update_manager");
        if (c.warning.empty())
        {
            // The case's product and "later"; for a skipped element only "later" remains.
            EXPECT_EQ(2u, scanner.Products().size());
            EXPECT_TRUE(scanner.KnowsProduct(c.key));
        }
        else
        {
            EXPECT_EQ(1u, scanner.Products().size());
            // Searched for rather than compared with the whole log, so other messages of the load
            // don't matter.
            EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), c.warning));
        }
    }
}

TEST_F(ScannerTest, UninstallerTextsAreSplitPlatformPickedAndExpandedPathMacrosFirst)
{
    const struct
    {
        // Raw JSON of the "uninstaller" member: either a text, or an object from which the
        // "windows" text is picked. With only a "mac" text there are no paths. The separators may
        // stand in front, behind or doubled: ";a;;b;" gives just "a" and "b".
        std::string value;
        std::vector<std::string> paths;
    } cases[] = {
        {R"(";a;;b;")", {"a", "b"}},
        {R"(";;;")", {}},
        {R"("")", {}},
        {R"({"mac": "m", "windows": "w1;w2"})", {"w1", "w2"}},
        {R"({"mac": "m"})", {}},
        {R"("<pf86>/u.exe;<pf64>/u.exe")", {Path("pf86/u.exe"), "<pf64>/u.exe"}},
        // A property inserted here keeps its path macro.
        {R"("<dir>/u.exe;<name>/<sku>/<type>;<nothing>")", {"<pf86>/Acme/u.exe", "Prod/P/soft", "<nothing>"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(Load(R"({"scanner": [{"sku": "P", "name": "Prod", "properties": {"dir": "<pf86>/Acme"},
                                          "uninstaller": )" +
                         c.value + "}]}"));
        ASSERT_EQ(1u, scanner.Products().size());
        // Order and text both count here. A token that is neither a path macro nor a property,
        // such as "<nothing>", stays as written.
        EXPECT_EQ(c.paths, scanner.Products()[0].uninstallerPaths);
    }
}

TEST_F(ScannerTest, MacroGivesDefaultsAndPropertiesAreLaidOverIt)
{
    // The element's "b" replaces the macro's first "b", giving "3", and leaves the second with
    // "2b". "c" isn't in the macro: the first "c" is appended as "4", then the second finds that
    // entry and turns it into "5".
    ASSERT_TRUE(Load(R"({
        "macros": {"m": {"properties": {"a": "1", "b": "2", "b": "2b", "64bit_only": "true"},
                         "get_resources": "0",
                         "prefs_path": {"windows": "<data>/<name>/prefs"},
                         "uninstaller_min_version": "2.0"}},
        "scanner": [
            {"macro": "m", "sku": "P", "name": "N", "properties": {"b": "3", "c": "4", "c": "5"}},
            {"macro": "m", "sku": "Q", "name": "N", "get_resources": "maybe", "prefs_path": "own"},
            {"macro": "m", "sku": "R", "name": "N", "get_resources": "true"},
            {"sku": "S", "name": "N", "get_resources": "no"}
        ]})"));

    const LocalProductInfo* p = Stored({"P", "soft"});
    ASSERT_NE(nullptr, p);
    // Copied to a list of pairs because names may occur twice and their order is part of the
    // result; a map would lose both.
    std::vector<std::pair<std::string, std::string>> properties;
    for (const auto& [name, value] : p->properties)
        properties.emplace_back(name, value.data());
    // The first member of a name is replaced, also one the element appended itself.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "3"}, {"b", "2b"},
                                                                {"64bit_only", "true"}, {"c", "5"}}),
              properties);
    // The macro's per-platform object is resolved for each product: "<data>" becomes the folder
    // and "<name>" the element's own name "N".
    EXPECT_EQ(Path("data") + "/N/prefs", p->prefsPath);
    EXPECT_EQ("2.0", p->uninstallerMinVersion);
    // Loading alone doesn't search, so the record starts as not installed.
    EXPECT_EQ("not_installed", p->version);

    // "0" from the macro gives false and "true" in the element overrides it. "maybe" leaves the
    // macro's false in place, and "no" without a macro leaves true, so neither text works as a
    // setting of its own.
    const struct
    {
        const char* sku;
        bool getResources;
    } flags[] = {{"P", false}, {"Q", false}, {"R", true}, {"S", true}};
    for (const auto& f : flags)
        EXPECT_EQ(f.getResources, Stored({f.sku, "soft"})->getResources) << f.sku;
    EXPECT_EQ("own", Stored({"Q", "soft"})->prefsPath);
}

TEST_F(ScannerTest, FindProductRunsTheRulesInOrder)
{
    dir.WriteFile("pf86/Acme/Alpha.exe", MakePeImageWithVersion(1, 2, 3, 4));
    dir.WriteFile("pf86/Beta/beta.exe", MakePeImageWithVersion(2, 0, 0, 0));
    dir.WriteFile("data/Beta/version.json", R"({"version": "9.9"})");
    dir.WriteFile("data/Gamma/version.json", R"({"version": "3.1"})");
    dir.WriteFile("delta/bin/delta.exe", MakePeImageWithVersion(4, 0, 0, 1));
    dir.WriteFile("pf86/Eps/eps.exe", MakePeImage());
    // The rule for product 7 is "<dir>/<product_id>-<type>.exe" with "dir" set to "<pf86>/Shared".
    // To reach this file the property must be put in before the path macros are expanded, the
    // other way round than for uninstaller texts.
    dir.WriteFile("pf86/Shared/7-soft.exe", MakePeImageWithVersion(7, 0, 0, 0));
    // The rule names this value, then the file, then the sub-folder, which together lead to
    // delta/bin/delta.exe.
    registry.Set(RegistryRoot::LocalMachine, RegistryView::Default, L"Software\\Delta", L"InstallDir", Path("delta"));

    ASSERT_TRUE(Load(R"({
        "macros": {"acme": {"rules": [{"file": "<pf86>/Acme/<name>.exe"}]}},
        "scanner": [
            {"macro": "acme", "sku": "FROM_MACRO", "name": "Alpha"},
            {"sku": "PLATFORM_FIRST", "name": "Beta", "rules": [{"json": "<data>/Beta/version.json"}],
             "rules_windows": [{"file": "<pf86>/Beta/beta.exe"}]},
            {"sku": "FALLBACK", "name": "Gamma", "rules_windows": [{"file": "<pf86>/Gamma/gamma.exe"}],
             "rules": [{"json": "<data>/Gamma/version.json"}]},
            {"sku": "REGISTRY", "name": "Delta",
             "rules": [{"regkey": ["HKEY_LOCAL_MACHINE\\Software\\Delta\\InstallDir", "delta.exe", "bin"]}]},
            {"sku": "NO_VERSION", "name": "Eps", "rules": [{"file": "<pf86>/Eps/eps.exe"}]},
            {"sku": "NOT_THERE", "name": "Zeta", "rules": [{"file": "<pf86>/Zeta/zeta.exe"}]},
            {"sku": "NO_RULES", "name": "Eta"},
            {"sku": "OTHER_PLATFORM", "name": "Alpha", "rules_mac": [{"file": "<pf86>/Acme/Alpha.exe"}]},
            {"product_id": 7, "name": "Seven", "properties": {"dir": "<pf86>/Shared"},
             "rules": [{"file": "<dir>/<product_id>-<type>.exe"}]}
        ]})"));

    // "unknown" means that a file was there but gave no version, "not_installed" that no rule
    // found a file. OTHER_PLATFORM stays not installed although its file exists, since "rules_mac"
    // isn't used on "windows".
    const struct
    {
        const char* id;
        std::string version;
    } cases[] = {
        {"FROM_MACRO", "1.2.3.4"}, {"PLATFORM_FIRST", "2.0.0.0"}, {"FALLBACK", "3.1"},
        {"REGISTRY", "4.0.0.1"},   {"NO_VERSION", "unknown"},     {"NOT_THERE", "not_installed"},
        {"NO_RULES", "not_installed"}, {"OTHER_PLATFORM", "not_installed"}, {"7", "7.0.0.0"},
    };
    for (const auto& c : cases)
    {
        // Ids are texts in a key, so the number 7 in the definition is looked up as "7".
        const ProductKey key(c.id, "soft");
        EXPECT_TRUE(scanner.KnowsProduct(key)) << c.id;
        EXPECT_EQ(c.version, scanner.FindProduct(key).version) << c.id;
        ASSERT_NE(nullptr, Stored(key));
        EXPECT_EQ(c.version, Stored(key)->version) << "the stored record keeps what was found";
    }

    // Opened only now, so that the searches of the loop above aren't in the log.
    LogCapture log({"update_manager"});
    LocalProductInfo alpha;
    // This overload tells through its result whether the key is known and copies the record out.
    EXPECT_TRUE(scanner.FindProduct({"FROM_MACRO", "soft"}, alpha));
    EXPECT_EQ("Alpha", alpha.name);
    const auto messages = log.Messages("update_manager");
    // Only the first and the last message are fixed, as the version finders log their own in
    // between.
    EXPECT_EQ("Searching for (FROM_MACRO, soft)", messages.front());
    EXPECT_EQ("Searching for FROM_MACRO, Found Alpha/1.2.3.4", messages.back());
}

TEST_F(ScannerTest, FindProductOfAnUnknownKeyGivesAFreshRecord)
{
    // "B" sorts between the two loaded keys. An ordered lookup that took the next key without
    // comparing it would wrongly return "C".
    ASSERT_TRUE(Load(R"({"scanner": [{"sku": "A", "name": "A"}, {"sku": "C", "name": "C"}]})"));
    LogCapture log({"update_manager"});
    LocalProductInfo product;
    EXPECT_FALSE(scanner.FindProduct({"B", "soft"}, product));
    EXPECT_EQ(ProductKey("B", "soft"), product.key);
    EXPECT_EQ("", product.name);
    EXPECT_EQ("not_installed", product.version);
    // The type is part of the key, so the right id with another type is still unknown.
    EXPECT_FALSE(scanner.KnowsProduct({"A", "firmware"}));
    // The exact list matters: for an unknown key there is no "Found" message after the first one.
    EXPECT_EQ(std::vector<std::string>{"Searching for (B, soft)"}, log.Messages("update_manager"));
}

TEST_F(ScannerTest, UninstallerIsCheckedAgainstTheVersionFound)
{
    dir.WriteFile("pf86/U/u.exe", MakePeImageWithVersion(1, 2, 3, 4));
    // Plain text is enough here, as the uninstaller is expected to be accepted without being a
    // real program.
    dir.WriteFile("pf86/U/uninst.exe", "uninstaller");
    ASSERT_TRUE(Load(R"({"scanner": [{"sku": "U", "name": "U", "uninstaller_min_version": "1.0",
        "uninstaller": "<pf86>/U/missing.exe;<pf86>/U/uninst.exe", "rules": [{"file": "<pf86>/U/u.exe"}]}]})"));
    // Right after the load the version is still the starting one, so the minimum version rules the
    // uninstaller out although its file exists.
    EXPECT_FALSE(Stored({"U", "soft"})->hasUninstaller) << "not_installed is older than 1.0";

    const LocalProductInfo found = scanner.FindProduct({"U", "soft"});
    EXPECT_TRUE(found.hasUninstaller);
    // Counts from 0 within the split list: missing.exe at 0 is passed over and uninst.exe at 1 is
    // taken.
    EXPECT_EQ(1, found.uninstallerIndex);
    // The result of the check must also reach the stored record, not just the returned one.
    EXPECT_TRUE(Stored({"U", "soft"})->hasUninstaller);
}

TEST_F(ScannerTest, BadRulesAreSkippedWithAWarning)
{
    // The rules are read during the load, so the log must be open before it.
    LogCapture log({"update_manager"});
    // A "regkey" rule takes two or three strings: the value, the file and perhaps a sub-folder.
    // One string or four are refused with the same message. The empty rule is dropped without a
    // message, and of the rule with two members only "file" is used, so two rules remain.
    ASSERT_TRUE(Load(R"({"scanner": [{"sku": "BAD", "name": "Bad", "rules": [
        {"regkey": ["HKEY_CURRENT_USER\\Software\\X\\Dir"]},
        {"regkey": ["HKEY_CURRENT_USER\\Software\\X\\Dir", "x.exe", "bin", "extra"]},
        {"registry": "HKEY_CURRENT_USER\\Software\\X\\Dir"},
        {},
        {"file": "<pf86>/x.exe", "json": "only the first member counts"},
        {"regkey": ["HKEY_CURRENT_USER\\Software\\X\\Dir", "x.exe"]}
    ]}]})"));
    EXPECT_EQ((std::vector<std::string>{
                  "Missing a string in RegkeyVersionFinder definition in json 'regkey'",
                  "Missing a string in RegkeyVersionFinder definition in json 'regkey'",
                  "Could not add Unknown Rule 'registry'",
                  "2 scan rules to find (BAD,soft)",
              }),
              log.Messages("update_manager"));
}

TEST_F(ScannerTest, DuplicateKeysShareOneFinderSetAndAreReportedOnce)
{
    dir.WriteFile("pf86/D/d.exe", MakePeImageWithVersion(1, 2, 3, 4));
    LogCapture log({"update_manager"});
    // Two keys occur twice, but only the one whose records have rules, "D" with type "soft", is
    // expected in the log. The "firmware" record has the same sku but another key, so it is no
    // duplicate.
    ASSERT_TRUE(Load(R"({"scanner": [
        {"sku": "E", "name": "E1"}, {"sku": "E", "name": "E2"},
        {"sku": "D", "name": "First", "rules": [{"file": "<pf86>/D/missing.exe"}]},
        {"sku": "D", "type": "firmware", "name": "Other type"},
        {"sku": "D", "name": "Second", "rules": [{"file": "<pf86>/D/d.exe"}]}
    ]})"));
    // Duplicates are reported but not removed from the list.
    EXPECT_EQ(5u, scanner.Products().size());
    const auto messages = log.Messages("update_manager");
    EXPECT_EQ(1, std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
                  return message.rfind("Duplicate product in scanner file! ", 0) == 0;
              }));
    EXPECT_NE(messages.end(),
              std::find(messages.begin(), messages.end(), "Duplicate product in scanner file! sku: D type: soft"));
    // One rule from each of the two records, joined under their common key.
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "2 scan rules to find (D,soft)"));

    const LocalProductInfo found = scanner.FindProduct({"D", "soft"});
    // Found through the rule of "Second", as the file of "First" is missing.
    EXPECT_EQ("1.2.3.4", found.version);
    // Which of the two records is returned is left open; only the shared search result is fixed.
    EXPECT_TRUE(found.name == "First" || found.name == "Second") << found.name;
}

TEST_F(ScannerTest, UnknownMacroStopsTheLoadWithItsSourcePosition)
{
    LogCapture log({"update_manager"});
    try
    {
        // Unlike a bad product, an unknown macro isn't skipped: it ends the load with an
        // exception. "Z" and "A" stand before the bad element and "C" behind it, which shows where
        // reading stopped.
        Load(R"({"macros": {"known": {}}, "scanner": [
            {"sku": "Z", "name": "Z"}, {"sku": "A", "name": "A", "macro": "known"},
            {"sku": "B", "name": "B", "macro": "nope"}, {"sku": "C", "name": "C"}]})");
        FAIL() << "no exception";
    }
    catch (const Korvane::CException& error)
    {
        const std::string text = error.what();
        const std::string message = "Scanner definition file: Unknown macro nope(";
        // Compared as a prefix, because the source position follows the opening bracket.
        EXPECT_EQ(message, text.substr(0, message.size()));
        // The position names the raising source file and a line number.
        EXPECT_TRUE(std::regex_search(text, std::regex("updatemanager/src/scanner/Scanner\\.cpp::Line [1-9][0-9]*\\)$")))
            << text;
    }
    EXPECT_NE(nullptr, Stored({"A", "soft"}));
    EXPECT_EQ(nullptr, Stored({"C", "soft"}));
    // The products read so far remain, but the definition doesn't count as loaded.
    EXPECT_FALSE(scanner.Loaded());
    EXPECT_EQ("not_installed", scanner.FindProduct({"A", "soft"}).version);
    // "Z" was read before "A". A binary search over a list that is sorted only at the end of a
    // load would miss "A" here, so lookups must also work after a load that broke off.
    EXPECT_EQ("Z", scanner.FindProduct({"Z", "soft"}).name);
    const auto messages = log.Messages("update_manager");
    // The logged text has no source position, unlike that of the exception.
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), "Scanner definition file: Unknown macro nope"));
}

TEST_F(ScannerTest, LoadReadsVersionSelfAndMacros)
{
    // "scanner" may be an object instead of an array: its members are read as products and their
    // names, here "first", play no part. When a macro name is defined twice the later one counts,
    // so "A" becomes "firmware". Unknown members such as "other" are ignored.
    ASSERT_TRUE(Load(R"({"version": "12", "self": {"product_id": "7", "type": "firmware", "name": "ignored"},
        "macros": {"m": {"type": "manual"}, "m": {"type": "firmware"}},
        "scanner": {"first": {"sku": "A", "name": "A", "macro": "m"}}, "other": 1})"));
    EXPECT_TRUE(scanner.Loaded());
    EXPECT_EQ("12", scanner.DefinitionVersion());
    // Only the id and the type of "self" make up the key.
    EXPECT_EQ(ProductKey("7", "firmware"), scanner.SelfKey());
    EXPECT_TRUE(scanner.KnowsProduct({"A", "firmware"}));
}

TEST_F(ScannerTest, LoadFailuresAndStructuralErrors)
{
    const ProductKey old("OLD", "soft");
    // Has no "version", so a "3" seen later can only come from the file of the case.
    const std::string good = R"({"scanner": [{"sku": "OLD", "name": "Old"}]})";
    const struct
    {
        const char* name;
        std::string json; // written unless the case names a missing file
        bool missing;
        // Expected both as the result of LoadDefinition and from Loaded(). A missing "scanner" or
        // a bad "self" still counts as loaded, though with a message and without products.
        bool loads;
        // Whether the products of the previous load survive. Only a missing file leaves them; once
        // a file has been opened they are gone, even if it can't be parsed.
        bool oldStays;
        std::string message;
    } cases[] = {
        {"missing file", "", true, false, true, "Could not find scanner definition file: " + Path("absent.json")},
        {"broken json", R"({"scanner": [)", false, false, false,
         " Caught exception while parsing json file " + Path("case.json") + ": "},
        {"nested too deep", R"({"scanner": )" + std::string(200000, '[') + std::string(200000, ']') + "}", false,
         false, false, " Caught exception while parsing json file " + Path("case.json") + ": "},
        {"one level too deep",
         R"({"version": "3", "scanner": [{"sku": "NEW", "name": "New"}], )" + DeepMember(AcceptedJsonDepth + 1) + "}",
         false, false, false, " Caught exception while parsing json file " + Path("case.json") + ": "},
        {"no scanner", R"({"version": "3", "scaner": []})", false, true, false,
         "'scanner' node not found in scanner definition file: No such node (scanner)"},
        {"bad self", R"({"version": "3", "self": {"type": "soft"}, "scanner": [{"sku": "NEW", "name": "New"}]})",
         false, true, false, "'scanner' node not found in scanner definition file: " + badProductId},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Loaded again for each case so that there is an old product to keep or lose. This comes
        // before the LogCapture, which then holds the messages of the tested load alone.
        ASSERT_TRUE(Load(good));
        LogCapture log({"update_manager"});
        const std::wstring path = c.missing ? FromUtf8(Path("absent.json")) : Write(c.json, "case.json");
        EXPECT_EQ(c.loads, scanner.LoadDefinition(path));
        EXPECT_EQ(c.loads, scanner.Loaded());
        EXPECT_EQ(c.oldStays, scanner.KnowsProduct(old));
        // Even where "NEW" is well formed it must not appear: the file that is one level too deep
        // is refused as a whole, and a bad "self" ends the reading before the products.
        EXPECT_FALSE(scanner.KnowsProduct({"NEW", "soft"}));
        EXPECT_EQ(c.loads ? "3" : "", scanner.DefinitionVersion());
        const auto messages = log.Messages("update_manager");
        ASSERT_EQ(1u, messages.size());
        // Only the start is compared, since the parser's own reason follows it.
        EXPECT_EQ(c.message, messages[0].substr(0, c.message.size()));
    }

    LogCapture log({"update_manager"});
    // An empty path fails like a missing file, with one message. The last case left no products
    // behind, so the list must still be empty afterwards.
    EXPECT_FALSE(scanner.LoadDefinition(L""));
    EXPECT_EQ(1u, log.Messages("update_manager").size());
    EXPECT_TRUE(scanner.Products().empty());
}
}
