#include "updatemanager/src/ProductDescription.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <tuple>

using boost::property_tree::ptree;
using Korvane::Platform::OsVersion;
using Korvane::Test::LogCapture;
using Korvane::Test::ReadFile;
using Korvane::Test::TempDir;
using Korvane::UpdateManager::ProductDescription;
using Korvane::UpdateManager::ProductKey;
namespace fs = boost::filesystem;

namespace
{
const std::string Where = "Korvane::UpdateManager::ProductDescription::AddResourceServerInfo";

ptree Json(const std::string& text)
{
    std::istringstream in(text);
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

ptree FullEntry()
{
    return Json(R"({
        "product_sku": "KV-100", "product_id": 1234, "name": "Server Name",
        "permalink": "https://dl.example/setup.exe", "version": "2.0.0.1",
        "links": {"product_page": {"href": "https://page"}, "faq_page": {"href": "https://faq"},
                  "buy": {"href": "https://buy"}, "product_resources": {"href": "https://resources"}},
        "resources_site_link": "https://site",
        "platform_min_version": "6.1", "platform_max_version": "10.0",
        "platform_display_version": "Windows 7", "size": "123456", "checksum": "0123abcd"})");
}

ProductDescription Local(const std::string& id = "KV-100", const std::string& name = "")
{
    return ProductDescription(ProductKey(id, "soft"), name, "0.0");
}

// Release notes are left out of this table: without a resources folder the
// page is never written.
TEST(ProductDescriptionTest, AddResourceServerInfo)
{
    using Check = std::function<void(const ProductDescription&)>;
    struct Case
    {
        const char* name;
        std::function<void(ProductDescription&, ptree&)> prepare;
        bool accepted;
        std::string error; // the logged message, empty when none
        Check check;
    };
    const Case cases[] = {
        {"every member taken over", [](ProductDescription&, ptree&) {}, true, "",
         [](const ProductDescription& d) {
             EXPECT_EQ(d.name, "Server Name");
             EXPECT_EQ(d.permalink, "https://dl.example/setup.exe");
             EXPECT_EQ(d.latestVersion, "2.0.0.1");
             EXPECT_EQ(d.productPageUrl, "https://page");
             EXPECT_EQ(d.faqUrl, "https://faq");
             EXPECT_EQ(d.buyUrl, "https://buy");
             EXPECT_EQ(d.productResourcesUrl, "https://resources");
             EXPECT_EQ(d.releaseNotesUrl, "");
             EXPECT_EQ(d.platformMinVersion, "6.1");
             EXPECT_EQ(d.platformMaxVersion, "10.0");
             EXPECT_EQ(d.platformDisplayVersion, "Windows 7");
             EXPECT_FALSE(d.only64Bit);
             EXPECT_EQ(d.installerSize, 123456u);
             EXPECT_EQ(d.checksum, "0123abcd");
         }},
        {"optional members absent",
         [](ProductDescription&, ptree& e) {
             for (const char* member : {"links", "platform_min_version", "platform_max_version",
                                        "platform_display_version", "size", "checksum", "product_id"})
                 e.erase(member);
         },
         true, "",
         [](const ProductDescription& d) {
             EXPECT_EQ(d.productPageUrl, "https://site");
             EXPECT_EQ(d.faqUrl + d.buyUrl + d.productResourcesUrl + d.platformMinVersion + d.platformMaxVersion +
                           d.platformDisplayVersion + d.checksum,
                       "");
             EXPECT_EQ(d.installerSize, 0u);
         }},
        {"local name kept", [](ProductDescription& d, ptree&) { d.name = "Local Name"; }, true, "",
         [](const ProductDescription& d) { EXPECT_EQ(d.name, "Local Name"); }},
        {"empty product page falls back to the site link",
         [](ProductDescription&, ptree& e) { e.put("links.product_page.href", ""); }, true, "",
         [](const ProductDescription& d) { EXPECT_EQ(d.productPageUrl, "https://site"); }},
        {"matched by product id", [](ProductDescription& d, ptree&) { d.key.id = "1234"; }, true, "", nullptr},
        {"another product", [](ProductDescription& d, ptree&) { d.key.id = "KV-200"; }, false, "", nullptr},
        {"no name while the local one is empty", [](ProductDescription&, ptree& e) { e.erase("name"); }, false,
         Where + "Parse error: No such node (name)", nullptr},
        {"neither product page nor site link",
         [](ProductDescription&, ptree& e) {
             e.erase("links");
             e.erase("resources_site_link");
         },
         false, Where + "Parse error: No such node (resources_site_link)", nullptr},
        {"matched by product id without a sku",
         [](ProductDescription& d, ptree& e) {
             d.key.id = "1234";
             e.erase("product_sku");
         },
         false, Where + "Parse error: No such node (product_sku)", nullptr},
        {"no version", [](ProductDescription&, ptree& e) { e.erase("version"); }, false,
         Where + "Parse error: No such node (version)", nullptr},
        {"64-bit from a first 64-bit-only version",
         [](ProductDescription& d, ptree&) {
             d.properties.put("64bit_only", "false");
             d.properties.put("first_64bit_only", "2.0");
         },
         true, "",
         [](const ProductDescription& d) {
             EXPECT_TRUE(d.only64Bit);
             EXPECT_EQ(d.platformDisplayVersion, "Windows 7 64 bit");
         }},
        {"64-bit display text left alone",
         [](ProductDescription& d, ptree& e) {
             d.properties.put("64bit_only", "1");
             e.put("platform_display_version", "Windows 64-bit");
         },
         true, "",
         [](const ProductDescription& d) {
             EXPECT_TRUE(d.only64Bit);
             EXPECT_EQ(d.platformDisplayVersion, "Windows 64-bit");
         }},
        {"unreadable first 64-bit-only version counts as 0",
         [](ProductDescription& d, ptree&) { d.properties.put("first_64bit_only", "abc"); }, true, "",
         [](const ProductDescription& d) { EXPECT_TRUE(d.only64Bit); }},
        {"first 64-bit-only version still ahead",
         [](ProductDescription& d, ptree&) { d.properties.put("first_64bit_only", "3.0"); }, true, "",
         [](const ProductDescription& d) {
             EXPECT_FALSE(d.only64Bit);
             EXPECT_EQ(d.platformDisplayVersion, "Windows 7");
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProductDescription description = Local();
        ptree entry = FullEntry();
        c.prepare(description, entry);
        const ProductDescription before = description;
        LogCapture log({"description"});

        EXPECT_EQ(description.AddResourceServerInfo(entry, [] { return std::string(); }), c.accepted);

        const auto errors = log.Messages("description");
        if (c.error.empty())
        {
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        else
        {
            EXPECT_EQ(errors, std::vector<std::string>{c.error});
        }
        if (!c.accepted)
        {
            EXPECT_EQ(std::tie(description.name, description.latestVersion, description.permalink),
                      std::tie(before.name, before.latestVersion, before.permalink));
        }
        if (c.check)
            c.check(description);
    }
}

TEST(ProductDescriptionTest, SizeIsAnUnsignedDecimalNumber)
{
    const std::pair<const char*, uint64_t> cases[] = {
        {"12", 12},   {" 12\t", 12}, {"12a", 0}, {"-5", 0}, {"+5", 0}, {"", 0}, {"1.5", 0},
        {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0},
    };
    for (const auto& [text, expected] : cases)
    {
        ProductDescription description = Local();
        ptree entry = FullEntry();
        entry.put("size", text);
        ASSERT_TRUE(description.AddResourceServerInfo(entry, [] { return std::string(); }));
        EXPECT_EQ(description.installerSize, expected) << '"' << text << '"';
    }
}

TEST(ProductDescriptionTest, AFailedCallKeepsTheEarlierRelease)
{
    ProductDescription description = Local();
    ASSERT_TRUE(description.AddResourceServerInfo(FullEntry(), [] { return std::string(); }));
    ptree broken = FullEntry();
    broken.put("version", "3.0");
    broken.put("size", "1");
    broken.erase("permalink");
    EXPECT_FALSE(description.AddResourceServerInfo(broken, [] { return std::string(); }));
    EXPECT_EQ(description.latestVersion, "2.0.0.1");
    EXPECT_EQ(description.installerSize, 123456u);
}

class ReleaseNotesTest : public ::testing::Test
{
protected:
    ptree EntryWithNotes(const std::string& notes) const
    {
        ptree entry = FullEntry();
        entry.put("release_notes_html", notes);
        return entry;
    }

    TempDir dir;
    // The resources folder ends with its separator, as "temp" is appended directly.
    const std::string resources = (dir.path() / "res").string() + "/";
    const fs::path page = dir.path() / "res" / "temp" / "soft_KV-100.html";
    LogCapture log{{"description"}};
};

TEST_F(ReleaseNotesTest, PageIsWrittenWithPlainQuotesAndRewrittenByTheNextAnswer)
{
    fs::create_directory(dir.path() / "res");
    ProductDescription description = Local();
    const std::string notes = "<p>\u201Cnew\u201D and \u2018fixed\u2019: caf\u00E9 \u20AC \U0001F600</p>";
    ASSERT_TRUE(description.AddResourceServerInfo(EntryWithNotes(notes), [&] { return resources; }));

    EXPECT_EQ(ReadFile(page), "<style type=\"text/css\"> \n"
                              "h1, h2, h3, ul, li,html,p{font-family:Arial, Helvetica, sans-serif; } \n"
                              "li{font-size:18px;} \n"
                              "h3{font-size:20px;}\n"
                              "html{background-color:#f7f7f7;}\n"
                              "p{font-size:18px;}\n"
                              "</style>\n\n"
                              "<p>\"new\" and 'fixed': caf\u00E9 \u20AC \U0001F600</p>");
    EXPECT_EQ(description.releaseNotesUrl, "file://" + fs::absolute(page).string());

    ASSERT_TRUE(description.AddResourceServerInfo(EntryWithNotes("second"), [&] { return resources; }));
    const std::string content = ReadFile(page);
    EXPECT_EQ(content.substr(content.size() - 8), "\n\nsecond");

    // An answer without notes leaves no address behind.
    ASSERT_TRUE(description.AddResourceServerInfo(FullEntry(), [&] { return resources; }));
    EXPECT_EQ(description.releaseNotesUrl, "");
}

TEST_F(ReleaseNotesTest, NothingIsWrittenWithoutAUsableFolder)
{
    // The resources folder is missing, undefined, or the key would leave the folder.
    fs::create_directory(dir.path() / "res");
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"missing parent", (dir.path() / "absent" / "res").string() + "/", "KV-100"},
        {"undefined", "", "KV-100"},
        {"separator in the id", resources, "x/../../KV-100"},
    };
    for (const auto& [name, folder, id] : cases)
    {
        SCOPED_TRACE(name);
        ProductDescription description = Local(id);
        ptree entry = EntryWithNotes("notes");
        entry.put("product_sku", id);
        EXPECT_TRUE(description.AddResourceServerInfo(entry, [&folder = folder] { return folder; }));
        EXPECT_EQ(description.releaseNotesUrl, "");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "res" / "temp"));
    EXPECT_FALSE(fs::exists(dir.path() / "absent"));
    EXPECT_FALSE(fs::exists("temp/soft_KV-100.html"));
    EXPECT_TRUE(log.Messages("description").empty());
}

TEST_F(ReleaseNotesTest, FolderThatCannotBeMadeIsLoggedAndTheAnswerStillTaken)
{
    // The "resources folder" is a file, so its temp folder cannot be created.
    const std::string folder = dir.WriteFile("res", "a file").string() + "/";
    ProductDescription description = Local();
    EXPECT_TRUE(description.AddResourceServerInfo(EntryWithNotes("notes"), [&] { return folder; }));
    EXPECT_EQ(description.releaseNotesUrl, "");
    EXPECT_EQ(description.latestVersion, "2.0.0.1");

    const auto errors = log.Messages("description");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(Where, 0), 0u) << errors[0];
    const std::string tail = "\n[LOG] ## dest_dir = " + folder + "temp";
    EXPECT_EQ(errors[0].substr(errors[0].size() - tail.size()), tail) << errors[0];
}

TEST(ProductDescriptionTest, IsOsSupported)
{
    struct Case
    {
        const char* name;
        bool only64Bit;
        bool os64Bit;
        const char* min;
        const char* max;
        OsVersion running;
        bool supported;
    };
    const Case cases[] = {
        {"no bounds", false, false, "", "", {6, 1, 0}, true},
        {"64-bit only on a 32-bit system", true, false, "", "", {6, 1, 0}, false},
        {"64-bit only on a 64-bit system", true, true, "", "", {6, 1, 0}, true},
        {"below the minimum", false, false, "6.1", "", {6, 0, 9}, false},
        {"at the minimum", false, false, "6.1", "", {6, 1, 0}, true},
        {"minimum service pack missing", false, false, "6.1.1", "", {6, 1, 0}, false},
        {"maximum 6.1 admits every 6.1", false, false, "", "6.1", {6, 1, 7}, true},
        {"maximum 6.1 stops at 6.2", false, false, "", "6.1", {6, 2, 0}, false},
        {"maximum 6.1.1 admits service pack 1", false, false, "", "6.1.1", {6, 1, 1}, true},
        {"maximum 6.1.1 stops at service pack 2", false, false, "", "6.1.1", {6, 1, 2}, false},
        {"maximum 6 admits every 6.x", false, false, "", "6", {6, 3, 9}, true},
        {"maximum 6 stops at 7", false, false, "", "6", {7, 0, 0}, false},
        {"maximum 6.1.65535 wraps: 6.1 is out", false, false, "", "6.1.65535", {6, 1, 0}, false},
        {"maximum 6.1.65535 wraps: 6.0 is in", false, false, "", "6.1.65535", {6, 0, 5}, true},
        {"within both bounds", false, false, "6.1", "10.0", {6, 3, 0}, true},
        {"below a minimum, above nothing", false, false, "7", "6", {6, 1, 0}, false},
        {"not a number", false, false, "abc", "", {6, 1, 0}, false},
        {"empty piece", false, false, "6..1", "", {6, 1, 0}, false},
        {"unreadable maximum", false, false, "", "6.x", {6, 1, 0}, false},
        {"digits end at the first other character", false, false, "6.1a", "", {6, 1, 0}, true},
        {"white space and a plus sign", false, false, " +6.1", "", {6, 1, 0}, true},
        {"more than 32 bits", false, false, "4294967296", "", {6, 1, 0}, false},
        {"cut to 16 bits", false, false, "65542", "", {6, 0, 0}, true},
        {"minus wraps", false, false, "-1", "", {65534, 0, 0}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProductDescription description = Local();
        description.only64Bit = c.only64Bit;
        description.platformMinVersion = c.min;
        description.platformMaxVersion = c.max;
        ProductDescription::OsQuery os;
        os.is64Bit = [&] { return c.os64Bit; };
        os.isVersionAtLeast = [&](const OsVersion& v) {
            return std::tie(c.running.major, c.running.minor, c.running.servicePack) >=
                   std::tie(v.major, v.minor, v.servicePack);
        };
        EXPECT_EQ(description.IsOsSupported(os), c.supported);
    }
}

// The running system answers through the platform layer.
TEST(ProductDescriptionTest, IsOsSupportedAsksThePlatform)
{
    ProductDescription description = Local();
    description.platformMinVersion = "0.0";
    EXPECT_TRUE(description.IsOsSupported());
    description.platformMaxVersion = "0.0";
    EXPECT_FALSE(description.IsOsSupported());
}
}
