// resources-server, the real binary over loopback: answers, channels,
// installers with ranges, refusals, authentication and slow clients.
#include "korvane/AffinityHeader.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitFor.h"
#include "updatemanager/src/ProductDescription.h"
#include "updatemanager/src/ResourcesRequest.h"
#include "updatemanager/src/net/HttpDownload.h"

#include <Poco/Net/StreamSocket.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace Korvane::Test;
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;
using Korvane::UpdateManager::HttpDownload;
using Korvane::UpdateManager::ProductDescription;
using Korvane::UpdateManager::ProductKey;

namespace
{
pt::ptree ParseJson(const std::string& text)
{
    pt::ptree tree;
    std::istringstream in(text);
    pt::read_json(in, tree);
    return tree;
}

// The first answer in bytes read off a connection.
struct RawAnswer
{
    std::string statusLine;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

RawAnswer ParseRaw(const std::string& text)
{
    RawAnswer answer;
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos)
        return answer;
    std::istringstream head(text.substr(0, end + 2));
    std::getline(head, answer.statusLine);
    answer.statusLine.pop_back();
    for (std::string line; std::getline(head, line) && line.size() > 1;)
    {
        std::string name = line.substr(0, line.find(':'));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = line.substr(line.find(':') + 2, line.size() - line.find(':') - 3);
    }
    const auto length = answer.headers.find("content-length");
    answer.body = text.substr(end + 4, length == answer.headers.end() ? std::string::npos : std::stoul(length->second));
    return answer;
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Whether the server has closed (or reset) a connection that sent it nothing
// complete: a closed connection reads as ready with no bytes.
bool StillOpen(Poco::Net::StreamSocket& socket)
{
    try
    {
        return !socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR);
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

std::set<std::string> MemberNames(const pt::ptree& entry)
{
    std::set<std::string> names;
    for (const auto& member : entry)
        names.insert(member.first);
    return names;
}

} // namespace

class ResourcesServerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (server)
        {
            EXPECT_EQ(ReleaseBench::StopServer(*server), 0) << server->Output();
        }
    }

    // Writes an installer into the scratch folder and publishes it.
    std::string Publish(const std::string& sku, const std::string& version, const std::string& content,
                        std::vector<std::string> extra = {})
    {
        const fs::path installer = bench.dir.WriteFile("in/" + sku + "-" + version + "/setup.exe", content);
        std::vector<std::string> arguments{"--sku", sku, "--installer", installer.string(), "--version", version};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto [code, output] = bench.Publish(arguments);
        EXPECT_EQ(code, 0) << output;
        return installer.string();
    }

    std::string ResourcesUrl(const std::string& ids, const std::string& platform = "windows") const
    {
        return bench.url + "/api/resources/soft/" + ids + "/" + platform + "/latest";
    }

    HttpAnswer Get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {},
                   const std::string& method = "GET") const
    {
        return HttpProbe::Fetch(url, method, headers);
    }

    // The updater's own request and parser.
    pt::ptree AskLikeTheUpdater(const std::string& server, const std::vector<std::string>& ids,
                                const HttpDownload::Headers& headers = {})
    {
        HttpDownload http;
        pt::ptree answer;
        EXPECT_TRUE(http.GetResources(
            Korvane::UpdateManager::BuildResourcesUrl(server, "soft", ids, "windows", "latest"), headers, answer));
        return answer;
    }

    ReleaseBench bench{TestBinDir()};
    std::unique_ptr<CapturedChildProcess> server;
};

TEST_F(ResourcesServerTest, AnswersExactlyTheMembersTheUpdaterReadsWithTheFilesSizeAndMd5)
{
    const std::string content = "MZ" + std::string(70000, 'i');
    const fs::path notes = bench.dir.WriteFile("notes.html", "<h3>New</h3>");
    Publish("demo", "2.0.1", content,
            {"--product-id", "4711", "--name", "Demo Product", "--platform-min", "5.0", "--platform-max", "99",
             "--platform-display", "Windows 10", "--release-notes", notes.string(), "--product-page",
             "https://example.invalid/demo", "--faq", "https://example.invalid/faq"});
    server = bench.StartServer();

    const pt::ptree answer = AskLikeTheUpdater(bench.url, {"demo"});
    ASSERT_EQ(answer.get_child("resources").size(), 1u);
    const pt::ptree& entry = answer.get_child("resources").front().second;
    EXPECT_EQ(MemberNames(entry),
              (std::set<std::string>{"product_sku", "product_id", "name", "version", "permalink", "size", "checksum",
                                     "platform_min_version", "platform_max_version", "platform_display_version",
                                     "release_notes_html", "links"}));
    EXPECT_EQ(entry.get<std::string>("size"), std::to_string(content.size()));
    EXPECT_EQ(entry.get<std::string>("checksum"), ReleaseBench::Md5(content));
    EXPECT_EQ(entry.get<std::string>("release_notes_html"), "<h3>New</h3>");
    EXPECT_EQ(entry.get<std::string>("links.faq_page.href"), "https://example.invalid/faq");
    EXPECT_EQ(entry.get<std::string>("permalink").rfind(bench.url + "/installers/", 0), 0u);

    // The updater's description takes the entry over as it is.
    ProductDescription description(ProductKey("demo", "soft"), "demo", "0.0");
    ASSERT_TRUE(description.AddResourceServerInfo(entry, [] { return std::string(); }));
    EXPECT_EQ(description.latestVersion, "2.0.1");
    EXPECT_EQ(description.installerSize, content.size());
    EXPECT_EQ(description.productPageUrl, "https://example.invalid/demo");
    EXPECT_TRUE(description.IsOsSupported(
        ProductDescription::OsQuery{[] { return true; }, [](const auto& v) { return v.major <= 6; }}));

    const HttpAnswer download = Get(description.permalink);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, content);
}

TEST_F(ResourcesServerTest, AnUnreadableRecordIsSkippedAndHidesNoOtherProduct)
{
    Publish("alpha", "1.0", "alpha installer", {"--product-id", "11"});
    Publish("beta", "1.0", "beta installer", {"--product-id", "22"});
    // "alpha" comes first in a lookup by product id.
    const fs::path alpha = fs::path(bench.releases) / "channels" / "stable" / "alpha" / "release.json";
    std::string broken = ReadFile(alpha);
    broken.insert(broken.find("\"alpha\"") + 1, "\xe9");
    std::ofstream(alpha.string(), std::ios::binary | std::ios::trunc) << broken;
    server = bench.StartServer();

    for (const std::string ids : {"22", "alpha%3B22", "11%3Bbeta"})
    {
        SCOPED_TRACE(ids);
        const HttpAnswer answer = Get(ResourcesUrl(ids));
        ASSERT_EQ(answer.status, 200);
        const auto entries = ReleaseBench::Entries(answer.body);
        ASSERT_EQ(entries.size(), 1u) << answer.body;
        EXPECT_EQ(entries[0].get<std::string>("product_sku"), "beta");
    }
    EXPECT_TRUE(server->WaitForOutput("resources-server: skipped " + alpha.string()));
}

TEST_F(ResourcesServerTest, ARolloutPlanOutOfBoundsIsThatProductsErrorAndTheOthersAreServed)
{
    Publish("alpha", "1.0", "alpha installer", {"--product-id", "11"});
    Publish("beta", "1.0", "beta installer", {"--product-id", "22"});
    const fs::path alpha = fs::path(bench.releases) / "channels" / "stable" / "alpha" / "release.json";
    const std::string published = ReadFile(alpha);
    // The record as a hand edit leaves it, with this plan and publish time.
    const auto edit = [&](const std::string& rollout, const std::string& publishedAt) {
        std::string text = published;
        const std::size_t at = text.find("\"published\": \"") + std::string("\"published\": \"").size();
        text.replace(at, text.find('"', at) - at, publishedAt);
        text.insert(text.find('{') + 1, "\"rollout\": " + rollout + ",");
        const fs::path edited = alpha.parent_path() / "release.json.edited";
        std::ofstream(edited.string(), std::ios::binary | std::ios::trunc) << text;
        fs::rename(edited, alpha);
    };
    const std::string status = bench.dir.WriteFile("status.auth", "maker:s3cret\n").string();
    const std::vector<std::pair<std::string, std::string>> maker{{"Authorization", "Basic bWFrZXI6czNjcmV0"}};
    server = bench.StartServer({"--status-auth-file", status});

    for (const std::string rollout :
         {"{\"schedule\": [1, 100], \"step_seconds\": 100000000000000000}",
          "{\"schedule\": [1, 100], \"step_seconds\": 3153600001}",
          "{\"schedule\": [1, 100], \"step_seconds\": 1e30}",
          "{\"schedule\": [1, 4294967297], \"step_seconds\": 60}", "{\"percent\": 4294967306}",
          "{\"percent\": 1e20}"})
    {
        SCOPED_TRACE(rollout);
        const std::size_t logged = Occurrences(server->Output(), "resources-server: skipped " + alpha.string());
        edit(rollout, "9999-12-31T23:59:59Z");
        const HttpAnswer answer = Get(ResourcesUrl("alpha%3Bbeta"));
        ASSERT_EQ(answer.status, 200);
        const auto entries = ReleaseBench::Entries(answer.body);
        ASSERT_EQ(entries.size(), 1u) << answer.body;
        EXPECT_EQ(entries[0].get<std::string>("product_sku"), "beta");
        for (const char* page : {"/status.json", "/status"})
        {
            const HttpAnswer shown = Get(bench.url + page, maker);
            EXPECT_EQ(shown.status, 200) << page;
            EXPECT_NE(shown.body.find("beta"), std::string::npos) << page;
            EXPECT_EQ(shown.body.find("alpha"), std::string::npos) << page;
        }
        EXPECT_TRUE(WaitFor([&] {
            return Occurrences(server->Output(), "resources-server: skipped " + alpha.string() + ": \"rollout\"") >
                   logged + 2;
        })) << server->Output();
    }

    // The longest step from the latest publish time that can be read: the
    // next step is a true date, a century after.
    edit("{\"schedule\": [1, 100], \"step_seconds\": 3153600000}", "9999-12-31T23:59:59Z");
    const HttpAnswer shown = Get(bench.url + "/status.json", maker);
    ASSERT_EQ(shown.status, 200);
    const pt::ptree products = ParseJson(shown.body).get_child("products");
    ASSERT_EQ(products.size(), 2u) << shown.body;
    EXPECT_EQ(products.front().second.get<std::string>("sku"), "alpha");
    EXPECT_EQ(products.front().second.get<std::string>("current.next_step"), "10099-12-06T23:59:59Z");
    EXPECT_EQ(products.front().second.get<int>("current.share"), 1);
    const HttpAnswer page = Get(bench.url + "/status", maker);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("next step 10099-12-06 23:59 UTC"), std::string::npos) << page.body;
}

TEST_F(ResourcesServerTest, AnEntryWithoutProductPageCarriesTheSiteLinkTheUpdaterRequires)
{
    Publish("bare", "1.0", "x");
    server = bench.StartServer();
    const pt::ptree answer = AskLikeTheUpdater(bench.url, {"bare"});
    ASSERT_EQ(answer.get_child("resources").size(), 1u);
    const pt::ptree& entry = answer.get_child("resources").front().second;
    EXPECT_EQ(MemberNames(entry), (std::set<std::string>{"product_sku", "name", "version", "permalink", "size",
                                                         "checksum", "resources_site_link"}));
    ProductDescription description(ProductKey("bare", "soft"), "", "0.0");
    EXPECT_TRUE(description.AddResourceServerInfo(entry, [] { return std::string(); }));
}

TEST_F(ResourcesServerTest, TheAffinityHeaderPicksTheChannelAndFallsBackToTheDefault)
{
    Publish("demo", "1.0", "stable demo");
    Publish("demo", "2.0", "beta demo", {"--channel", "beta"});
    Publish("other", "1.5", "stable other");
    server = bench.StartServer();

    struct Case
    {
        const char* affinity; // nullptr: no header
        const char* demoVersion;
    };
    const Case cases[] = {{nullptr, "1.0"}, {"beta", "2.0"}, {"nightly", "1.0"}, {"../beta", "1.0"}, {"", "1.0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.affinity ? c.affinity : "(none)");
        HttpDownload::Headers headers;
        if (c.affinity)
            headers[Korvane::kAffinityHeaderName] = c.affinity;
        const pt::ptree answer = AskLikeTheUpdater(bench.url, {"demo", "other"}, headers);
        std::map<std::string, std::string> versions;
        for (const auto& item : answer.get_child("resources"))
            versions[item.second.get<std::string>("product_sku")] = item.second.get<std::string>("version");
        EXPECT_EQ(versions, (std::map<std::string, std::string>{{"demo", c.demoVersion}, {"other", "1.5"}}));
    }
}

// --rate-limit paces installers and patches (for demos): they still arrive
// whole and byte for byte, over plain and TLS connections, ranges included.
TEST_F(ResourcesServerTest, RateLimitedInstallersArriveWholeOverHttpAndHttps)
{
    std::string content;
    for (int i = 0; i < 300000; ++i)
        content += static_cast<char>(i * 31 % 253);
    Publish("demo", "1.0", content);
    const TestCertificates certificates(bench.dir.path());
    const auto files = certificates.Issue("server", {"127.0.0.1"});
    for (const bool secure : {false, true})
    {
        SCOPED_TRACE(secure ? "https" : "http");
        std::vector<std::string> options{"--rate-limit", "3000000"};
        if (secure)
            options.insert(options.end(), {"--tls-cert", files.certificate, "--tls-key", files.privateKey});
        server = bench.StartServer(options);
        const std::string trust = secure ? certificates.TrustedCaFile() : "";
        const std::string permalink = ReleaseBench::Entries(HttpProbe::Fetch(ResourcesUrl("demo"), "GET", {}, trust).body)
                                          .at(0)
                                          .get<std::string>("permalink");
        const HttpAnswer whole = HttpProbe::Fetch(permalink, "GET", {}, trust);
        EXPECT_EQ(whole.status, 200);
        EXPECT_TRUE(whole.body == content) << whole.body.size() << " bytes";
        const HttpAnswer rest = HttpProbe::Fetch(permalink, "GET", {{"Range", "bytes=123456-"}}, trust);
        EXPECT_EQ(rest.status, 206);
        EXPECT_TRUE(rest.body == content.substr(123456)) << rest.body.size() << " bytes";
        EXPECT_EQ(ReleaseBench::StopServer(*server), 0) << server->Output();
        server.reset();
    }
}

TEST_F(ResourcesServerTest, HttpsAnswersWithAndWithoutAffinity)
{
    const TestCertificates certificates(bench.dir.path());
    const auto files = certificates.Issue("server", {"127.0.0.1"});
    Publish("demo", "1.0", "stable demo");
    Publish("demo", "3.0", "beta demo", {"--channel", "beta"});
    server = bench.StartServer({"--tls-cert", files.certificate, "--tls-key", files.privateKey});
    ASSERT_EQ(bench.url.rfind("https://127.0.0.1:", 0), 0u) << bench.url;

    for (const auto& [headers, version, content] :
         {std::make_tuple(std::vector<std::pair<std::string, std::string>>{}, "1.0", "stable demo"),
          std::make_tuple(std::vector<std::pair<std::string, std::string>>{{Korvane::kAffinityHeaderName, "beta"}},
                          "3.0", "beta demo")})
    {
        const HttpAnswer answer = HttpProbe::Fetch(ResourcesUrl("demo"), "GET", headers, certificates.TrustedCaFile());
        ASSERT_EQ(answer.status, 200);
        const auto entries = ReleaseBench::Entries(answer.body);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].get<std::string>("version"), version);
        EXPECT_EQ(entries[0].get<std::string>("checksum"), ReleaseBench::Md5(content));
        const std::string permalink = entries[0].get<std::string>("permalink");
        EXPECT_EQ(permalink.rfind(bench.url + "/installers/", 0), 0u);
        EXPECT_EQ(HttpProbe::Fetch(permalink, "GET", {}, certificates.TrustedCaFile()).body, content);
    }
}

TEST_F(ResourcesServerTest, SeveralIdsInOneRequestUnknownIdsAreLeftOut)
{
    Publish("alpha", "1.0", "a");
    Publish("beta", "2.0", "bb", {"--product-id", "42"});
    server = bench.StartServer();

    const auto entries = ReleaseBench::Entries(Get(ResourcesUrl("beta%3Bnope%3Balpha")).body);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].get<std::string>("product_sku"), "beta");
    EXPECT_EQ(entries[1].get<std::string>("product_sku"), "alpha");

    const auto byId = ReleaseBench::Entries(Get(ResourcesUrl("42")).body);
    ASSERT_EQ(byId.size(), 1u);
    EXPECT_EQ(byId[0].get<std::string>("product_id"), "42");

    const HttpAnswer unknown = Get(ResourcesUrl("nope"));
    EXPECT_EQ(unknown.status, 200);
    EXPECT_TRUE(ReleaseBench::Entries(unknown.body).empty());
}

TEST_F(ResourcesServerTest, BadRequestsGetA4xxWithAShortJsonError)
{
    Publish("demo", "1.0", "x");
    server = bench.StartServer();
    struct Case
    {
        const char* target;
        const char* method;
        int status;
    };
    const Case cases[] = {
        {"/api/resources/soft/demo/mac/latest", "GET", 404},            // unknown platform
        {"/api/resources/soft/demo/windows/1.0", "GET", 404},           // only "latest"
        {"/api/resources/soft//windows/latest", "GET", 400},            // empty ids
        {"/api/resources/soft/demo%3B%3Bx/windows/latest", "GET", 400}, // empty id
        {"/api/resources/soft/demo/windows/latest/more", "GET", 400},
        {"/api/resources/soft/demo/windows", "GET", 400},
        {"/api/resources/soft/de%zzmo/windows/latest", "GET", 400}, // bad escape
        {"/api/resources/so%00ft/demo/windows/latest", "GET", 400}, // NUL
        {"/nothing/here", "GET", 404},
        {"/", "GET", 404},
        {"/api/resources/soft/demo/windows/latest", "POST", 405},
        {"/api/resources/soft/demo/windows/latest", "DELETE", 405},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const HttpAnswer answer = Get(bench.url + c.target, {}, c.method);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.Header("Content-Type"), "application/json");
        EXPECT_FALSE(ParseJson(answer.body).get<std::string>("error").empty()) << answer.body;
    }
    const HttpAnswer tooLong = Get(bench.url + "/api/resources/soft/" + std::string(3000, 'a') + "/windows/latest");
    EXPECT_EQ(tooLong.status, 414);
}

TEST_F(ResourcesServerTest, InstallersAnswerHeadRangesAnd416)
{
    std::string content;
    for (int i = 0; i < 100000; ++i)
        content += static_cast<char>('a' + i % 26);
    Publish("demo", "1.0", content);
    server = bench.StartServer();
    const std::string permalink = ReleaseBench::Entries(Get(ResourcesUrl("demo")).body).at(0).get<std::string>("permalink");
    const std::string size = std::to_string(content.size());

    struct Case
    {
        const char* range; // nullptr: no Range header
        int status;
        std::string contentRange;
        std::string body;
    };
    const Case cases[] = {
        {nullptr, 200, "", content},
        {"bytes=0-9", 206, "bytes 0-9/" + size, content.substr(0, 10)},
        {"bytes=67232-", 206, "bytes 67232-99999/" + size, content.substr(67232)},
        {"bytes=-5", 206, "bytes 99995-99999/" + size, content.substr(99995)},
        {"bytes=99990-200000", 206, "bytes 99990-99999/" + size, content.substr(99990)},
        {"bytes=100000-", 416, "bytes */" + size, ""},
        {"bytes=0-1,5-6", 200, "", content}, // several ranges: the whole file
        {"items=0-1", 200, "", content},
        // The unit is case-insensitive; blanks around list elements are allowed.
        {"Bytes=0-0", 206, "bytes 0-0/" + size, content.substr(0, 1)},
        {"BYTES=1-2", 206, "bytes 1-2/" + size, content.substr(1, 2)},
        {"bytes= 0-0", 206, "bytes 0-0/" + size, content.substr(0, 1)},
        {"bytes=0-0 ,", 206, "bytes 0-0/" + size, content.substr(0, 1)},
        // Invalid: ignored.
        {"bytes=5-2", 200, "", content},
        {"bytes=x-1", 200, "", content},
        {"bytes=", 200, "", content},
        {"bytes =0-1", 200, "", content},
        {"bytes=0-1;x", 200, "", content},
        // Nothing satisfiable.
        {"bytes=-0", 416, "bytes */" + size, ""},
        {"bytes=100000-100001,200000-", 416, "bytes */" + size, ""},
        {"bytes=99999999999999999999999-", 416, "bytes */" + size, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.range ? c.range : "(none)");
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.range)
            headers.emplace_back("Range", c.range);
        const HttpAnswer answer = Get(permalink, headers);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.Header("Content-Range"), c.contentRange);
        EXPECT_FALSE(answer.Header("ETag").empty());
        EXPECT_FALSE(answer.Header("Last-Modified").empty());
        if (c.status != 416)
        {
            EXPECT_EQ(answer.body, c.body);
            EXPECT_EQ(answer.Header("Content-Length"), std::to_string(c.body.size()));
        }
    }
    // Ranges are for GET alone.
    const HttpAnswer head = Get(permalink, {{"Range", "bytes=0-9"}}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), size);
    EXPECT_EQ(head.Header("Accept-Ranges"), "bytes");
    EXPECT_TRUE(head.body.empty());
}

TEST_F(ResourcesServerTest, ConditionalRequestsFollowTheInstallersValidators)
{
    const std::string content = "0123456789abcdefghij";
    Publish("demo", "1.0", content);
    server = bench.StartServer();
    const std::string permalink = ReleaseBench::Entries(Get(ResourcesUrl("demo")).body).at(0).get<std::string>("permalink");
    const HttpAnswer first = Get(permalink, {}, "HEAD");
    const std::string etag = first.Header("ETag");
    const std::string modified = first.Header("Last-Modified");
    ASSERT_EQ(etag.front(), '"') << etag; // strong
    ASSERT_FALSE(modified.empty());
    const std::string earlier = "Sun, 06 Nov 1994 08:49:37 GMT";

    struct Case
    {
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string body; // for 200 and 206
    };
    const Case cases[] = {
        {{{"Range", "bytes=10-"}, {"If-Range", etag}}, 206, content.substr(10)},
        {{{"Range", "bytes=10-"}, {"If-Range", "\"other\""}}, 200, content},
        {{{"Range", "bytes=10-"}, {"If-Range", "W/" + etag}}, 200, content}, // weak never matches
        {{{"Range", "bytes=10-"}, {"If-Range", modified}}, 206, content.substr(10)},
        {{{"Range", "bytes=10-"}, {"If-Range", earlier}}, 200, content},
        {{{"Range", "bytes=10-"}, {"If-Range", "not a date"}}, 200, content},
        {{{"If-Match", etag}}, 200, content},
        {{{"If-Match", "\"a\", " + etag}}, 200, content},
        {{{"If-Match", "*"}}, 200, content},
        {{{"If-Match", "\"other\""}}, 412, ""},
        {{{"If-Match", "W/" + etag}}, 412, ""}, // If-Match compares strongly
        {{{"If-Unmodified-Since", earlier}}, 412, ""},
        {{{"If-Unmodified-Since", modified}}, 200, content},
        {{{"If-None-Match", etag}}, 304, ""},
        {{{"If-None-Match", "W/" + etag}}, 304, ""},
        {{{"If-None-Match", "*"}}, 304, ""},
        {{{"If-None-Match", "\"other\""}}, 200, content},
        {{{"If-Modified-Since", modified}}, 304, ""},
        {{{"If-Modified-Since", earlier}}, 200, content},
        {{{"If-Modified-Since", "yesterday"}}, 200, content},
        // If-None-Match takes precedence over If-Modified-Since.
        {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200, content},
        // A failed If-Match wins over everything after it.
        {{{"If-Match", "\"other\""}, {"Range", "bytes=0-1"}}, 412, ""},
    };
    for (const Case& c : cases)
    {
        std::string trace;
        for (const auto& [name, value] : c.headers)
            trace += name + ": " + value + "; ";
        SCOPED_TRACE(trace);
        const HttpAnswer answer = Get(permalink, c.headers);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 412)
        {
            EXPECT_FALSE(ParseJson(answer.body).get<std::string>("error").empty()) << answer.body;
        }
        else
        {
            EXPECT_EQ(answer.body, c.body);
        }
        if (c.status == 304)
        {
            EXPECT_EQ(answer.Header("ETag"), etag);
        }
    }

    // A file replaced with one of the same size: a resume that names the
    // old version gets the whole new file, never the old prefix with a new tail.
    const fs::path file = fs::path(bench.releases) / permalink.substr(bench.url.size() + 1);
    const std::string replacement = "ABCDEFGHIJKLMNOPQRST";
    std::ofstream(file.string(), std::ios::binary | std::ios::trunc) << replacement;
    fs::last_write_time(file, fs::last_write_time(file) + 5);
    const HttpAnswer resumed = Get(permalink, {{"Range", "bytes=10-"}, {"If-Range", etag}});
    EXPECT_EQ(resumed.status, 200);
    EXPECT_EQ(resumed.body, replacement);
    EXPECT_NE(resumed.Header("ETag"), etag);
    EXPECT_EQ(Get(permalink, {{"If-Match", etag}}).status, 412);
}

TEST_F(ResourcesServerTest, ASuffixRangeOfAnEmptyFileIsTheWholeEmptyFile)
{
    Publish("demo", "1.0", "soon empty");
    server = bench.StartServer();
    const std::string permalink = ReleaseBench::Entries(Get(ResourcesUrl("demo")).body).at(0).get<std::string>("permalink");
    std::ofstream((fs::path(bench.releases) / permalink.substr(bench.url.size() + 1)).string(), std::ios::trunc);

    // A suffix range with a length is satisfiable on any file; the whole
    // representation is then the empty one, which only a 200 can carry.
    const HttpAnswer suffix = Get(permalink, {{"Range", "bytes=-5"}});
    EXPECT_EQ(suffix.status, 200);
    EXPECT_EQ(suffix.Header("Content-Length"), "0");
    const HttpAnswer fromStart = Get(permalink, {{"Range", "bytes=0-"}});
    EXPECT_EQ(fromStart.status, 416);
    EXPECT_EQ(fromStart.Header("Content-Range"), "bytes */0");
}

TEST_F(ResourcesServerTest, RawRequestsAreParsedStrictly)
{
    Publish("demo", "1.0", "x");
    server = bench.StartServer();
    const std::string api = "/api/resources/soft/demo/windows/latest";
    const std::string port = std::to_string(bench.port);
    struct Case
    {
        std::string request;
        std::string statusLine;
        std::string header; // "name: value" that must be in the answer, or empty
    };
    const Case cases[] = {
        {"GET " + api + " HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"GET " + api + " HTTP/1.1\r\nHost: a\r\nHost: b\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"GET " + api + " HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", ""},
        {"GET " + api + " HTTP/1.1\r\nHost: a\r\nX-Long: one\r\n two\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 400 Bad Request", ""},
        {"GET " + api + " HTTP/1.1\r\nHost : a\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"GET " + api + " HTTP/1.1\r\nHost: a\r\nX-Nul: a" + std::string(1, '\0') + "b\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 400 Bad Request", ""},
        {"GET " + api + " HTTP/1.1\nHost: a\nConnection: close\n\n", "HTTP/1.1 400 Bad Request", ""},
        {"HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"GET " + api + " HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"GET " + api + " HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", ""},
        // The absolute form names the same path.
        {"GET http://127.0.0.1:" + port + api + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK", ""},
        {"GET HTTP://127.0.0.1:" + port + "/nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 Not Found", ""},
        // Our own version in the status line, never the client's.
        {"GET " + api + " HTTP/9.9\r\nHost: a\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", ""},
        {"POST " + api + " HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405 Method Not Allowed",
         "allow: GET, HEAD"},
        {"OPTIONS * HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
         "allow: GET, HEAD"},
        // An answer is always sent whole.
        {"GET " + api + " HTTP/1.1\r\nHost: a\r\nRange: bytes=0-3\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK",
         "cache-control: no-store"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.request.substr(0, 120));
        const std::string raw = HttpProbe::Raw("127.0.0.1", bench.port, c.request);
        RawAnswer answer = ParseRaw(raw);
        EXPECT_EQ(answer.statusLine, c.statusLine) << raw.substr(0, 400);
        EXPECT_EQ(raw.find("9.9"), std::string::npos);
        if (!c.header.empty())
        {
            const std::string name = c.header.substr(0, c.header.find(':'));
            EXPECT_EQ(answer.headers[name], c.header.substr(name.size() + 2));
        }
        const auto entries = [&] { return ReleaseBench::Entries(answer.body); };
        if (answer.statusLine.find(" 200 ") != std::string::npos)
        {
            EXPECT_EQ(entries().size(), 1u) << answer.body;
        }
        else
        {
            EXPECT_EQ(answer.headers["content-type"], "application/json");
            EXPECT_FALSE(ParseJson(answer.body).get<std::string>("error").empty()) << answer.body;
        }
    }
}

// A body whose transfer codings do not end in chunked has no length that can
// be known: such a request gets 400 and a close, and the bytes after its head
// are never read as a request of their own. One that ends in chunked is
// answered, and the connection closes too (a body is never read).
TEST_F(ResourcesServerTest, TransferCodingsThatDoNotEndInChunkedGet400AndAClose)
{
    Publish("demo", "1.0", "x");
    server = bench.StartServer();
    const std::string api = "/api/resources/soft/demo/windows/latest";
    const std::string smuggled = "GET " + api + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    struct Case
    {
        const char* fields;
        const char* statusLine;
    };
    const Case cases[] = {
        {"Transfer-Encoding: xchunked", "HTTP/1.1 400 Bad Request"},
        {"Transfer-Encoding: chunked, xchunked", "HTTP/1.1 400 Bad Request"},
        {"Transfer-Encoding: gzip", "HTTP/1.1 400 Bad Request"},
        {"Transfer-Encoding: chunked, ", "HTTP/1.1 200 OK"}, // an empty list element counts for nothing
        {"Transfer-Encoding:", "HTTP/1.1 400 Bad Request"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip", "HTTP/1.1 400 Bad Request"},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5", "HTTP/1.1 400 Bad Request"},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked", "HTTP/1.1 200 OK"},
        {"Transfer-Encoding: gzip, CHUNKED", "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fields);
        const std::string raw = HttpProbe::Raw(
            "127.0.0.1", bench.port, "GET " + api + " HTTP/1.1\r\nHost: a\r\n" + c.fields + "\r\n\r\n" + smuggled);
        EXPECT_EQ(ParseRaw(raw).statusLine, c.statusLine) << raw.substr(0, 400);
        std::size_t answers = 0;
        for (std::size_t at = raw.find("HTTP/1."); at != std::string::npos; at = raw.find("HTTP/1.", at + 1))
            ++answers;
        EXPECT_EQ(answers, 1u) << raw.substr(0, 800);
    }
}

TEST_F(ResourcesServerTest, AKeptAliveConnectionAnswersEachRequestInTurn)
{
    const std::string content(300000, 'k');
    Publish("demo", "1.0", content);
    server = bench.StartServer();
    const std::string permalink = ReleaseBench::Entries(Get(ResourcesUrl("demo")).body).at(0).get<std::string>("permalink");
    const std::string installer = permalink.substr(bench.url.size());
    const std::string api = "/api/resources/soft/demo/windows/latest";

    // Three requests at once, the last one closing: three answers, in order.
    const std::string raw = HttpProbe::Raw(
        "127.0.0.1", bench.port,
        "GET " + api + " HTTP/1.1\r\nHost: a\r\n\r\nGET " + installer + " HTTP/1.1\r\nHost: a\r\n\r\nHEAD " +
            installer + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Occurrences(raw, "HTTP/1.1 200 OK\r\n"), 3u);
    EXPECT_EQ(Occurrences(raw, "Connection: close\r\n"), 1u);
    EXPECT_NE(raw.find(content), std::string::npos);
    EXPECT_LT(raw.find("\"resources\""), raw.find(content));

    // HTTP/1.0 keeps the connection only when asked.
    const std::string old = HttpProbe::Raw("127.0.0.1", bench.port,
                                           "GET " + api + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET " + api +
                                               " HTTP/1.0\r\n\r\nGET " + api + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(Occurrences(old, "HTTP/1.1 200 OK\r\n"), 2u);
    EXPECT_EQ(Occurrences(old, "Connection: keep-alive\r\n"), 1u);
}

TEST_F(ResourcesServerTest, NoPathReachesOutsideTheInstallersFolder)
{
    Publish("demo", "1.0", "x");
    bench.dir.WriteFile("outside/secret.txt", "TOP SECRET");
    const fs::path installers = fs::path(bench.releases) / "installers" / "stable" / "demo";
    fs::create_directory_symlink(bench.dir / "outside", installers / "link");
    fs::create_symlink(bench.dir / "outside" / "secret.txt", installers / "direct");
    server = bench.StartServer();
    const std::string secretPath = (bench.dir / "outside" / "secret.txt").string();

    const std::string targets[] = {
        "/installers/stable/demo/link/secret.txt", // a link out of the folder
        "/installers/stable/demo/direct",          // a file link out of the folder
        "/installers/../outside/secret.txt",
        "/installers/stable/demo/../../../../outside/secret.txt",
        "/installers/%2e%2e/%2e%2e/outside/secret.txt",
        "/installers/stable/demo/%2E%2E%2F%2E%2E%2F%2E%2E%2F%2E%2E%2Foutside/secret.txt",
        "/installers/stable/demo/..%2f..%2f..%2f..%2foutside%2fsecret.txt",
        "/installers/stable/demo/x/..%5c..%5csecret.txt",
        "/installers" + secretPath,
        "/installers/%2F" + secretPath.substr(1),
        "/installers//" + secretPath,
        "/../outside/secret.txt",
        "/channels/stable/demo/release.json",
        "/installers/stable/demo/",
        "/installers/stable/",
        "/installers/stable/demo/.lock",
    };
    for (const std::string& target : targets)
    {
        SCOPED_TRACE(target);
        const HttpAnswer answer = Get(bench.url + target);
        EXPECT_GE(answer.status, 400);
        EXPECT_LT(answer.status, 500);
        EXPECT_EQ(answer.body.find("TOP SECRET"), std::string::npos);
        EXPECT_EQ(answer.body.find("\"installer\""), std::string::npos); // no record, no listing
    }
    // An absolute-form target names no file either.
    const std::string raw =
        HttpProbe::Raw("127.0.0.1", bench.port, "GET file://" + secretPath + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(raw.find("TOP SECRET"), std::string::npos);
    EXPECT_NE(raw.find(" 400 "), std::string::npos) << raw;
}

TEST_F(ResourcesServerTest, AFileChangedInPlaceGetsItsNewSizeAndMd5)
{
    Publish("demo", "1.0", "first content");
    server = bench.StartServer();
    auto entry = ReleaseBench::Entries(Get(ResourcesUrl("demo")).body).at(0);
    EXPECT_EQ(entry.get<std::string>("checksum"), ReleaseBench::Md5("first content"));

    // Same size, different bytes and time: the cache must notice.
    const fs::path file = fs::path(bench.releases) / entry.get<std::string>("permalink").substr(bench.url.size() + 1);
    std::ofstream(file.string(), std::ios::binary | std::ios::trunc) << "other content";
    fs::last_write_time(file, fs::last_write_time(file) + 5);
    entry = ReleaseBench::Entries(Get(ResourcesUrl("demo")).body).at(0);
    EXPECT_EQ(entry.get<std::string>("checksum"), ReleaseBench::Md5("other content"));

    std::ofstream(file.string(), std::ios::binary | std::ios::app) << " and more";
    entry = ReleaseBench::Entries(Get(ResourcesUrl("demo")).body).at(0);
    EXPECT_EQ(entry.get<std::string>("size"), std::to_string(std::string("other content and more").size()));
    EXPECT_EQ(entry.get<std::string>("checksum"), ReleaseBench::Md5("other content and more"));
}

TEST_F(ResourcesServerTest, BasicAuthenticationGuardsEverythingAndNeverLogsThePassword)
{
    Publish("demo", "1.0", "guarded");
    const fs::path credentials = bench.dir.WriteFile("auth", "maker:s3cret-Pw\n");
    server = bench.StartServer({"--auth-file", credentials.string()});

    const HttpAnswer none = Get(ResourcesUrl("demo"));
    EXPECT_EQ(none.status, 401);
    EXPECT_NE(none.Header("WWW-Authenticate").find("Basic"), std::string::npos);
    EXPECT_FALSE(ParseJson(none.body).get<std::string>("error").empty());
    EXPECT_EQ(Get(ResourcesUrl("demo"), {{"Authorization", "Basic bWFrZXI6d3Jvbmc="}}).status, 401); // maker:wrong

    // The updater authenticates from the address's user information, for the
    // resources request and the download alike.
    const std::string withUser = "http://maker:s3cret-Pw@" + bench.url.substr(std::string("http://").size());
    const pt::ptree answer = AskLikeTheUpdater(withUser, {"demo"});
    ASSERT_EQ(answer.get_child("resources").size(), 1u);
    const std::string permalink = answer.get_child("resources").front().second.get<std::string>("permalink");
    HttpDownload http;
    http.request(permalink, {});
    std::ostringstream body;
    ASSERT_TRUE(http.getAccepted());
    while (http.hasMore())
        http.readChunk(body);
    EXPECT_EQ(body.str(), "guarded");

    const std::string log = ReadFile(bench.accessLog) + server->Output();
    EXPECT_NE(log.find(" 401 "), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("bWFrZXI6"), std::string::npos);
}

TEST_F(ResourcesServerTest, OneAccessLogLinePerRequest)
{
    Publish("demo", "1.0", "x");
    server = bench.StartServer();
    Get(ResourcesUrl("demo"));
    Get(bench.url + "/nothing");
    Get(bench.url + "/api/resources/soft/demo/mac/latest", {}, "HEAD");
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
    server.reset();
    std::istringstream log(ReadFile(bench.accessLog));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << ReadFile(bench.accessLog);
    // A line is written once its answer has gone out, so the next request may
    // be logged first: each request once, in any order.
    for (const char* request : {"\"GET /api/resources/soft/demo/windows/latest\" 200 ", "\"GET /nothing\" 404 ",
                                "\"HEAD /api/resources/soft/demo/mac/latest\" 404 "})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(request) != std::string::npos; }),
                  1)
            << request << " in:\n"
            << ReadFile(bench.accessLog);
}

TEST_F(ResourcesServerTest, AClientSendingOneByteASecondDoesNotKeepOthersFromBeingServed)
{
    Publish("demo", "1.0", "x");
    // One worker only: without the head deadline the slow client would hold it.
    server = bench.StartServer({"--threads", "1", "--head-deadline", "2"});

    std::atomic<bool> stop{false};
    std::atomic<bool> cut{false};
    Poco::Net::StreamSocket slow(Poco::Net::SocketAddress("127.0.0.1", bench.port));
    std::thread dribble([&] {
        const std::string request = "GET /api/resources/soft/demo/windows/latest HTTP/1.1\r\nHost: x\r\nX-Pad: ";
        for (std::size_t i = 0; !stop; ++i)
        {
            try
            {
                const char byte = i < request.size() ? request[i] : 'a';
                if (slow.sendBytes(&byte, 1) != 1)
                    break;
                // The server closing the connection makes it readable; the
                // wait also paces the bytes.
                if (slow.poll(Poco::Timespan(1, 0), Poco::Net::Socket::SELECT_READ))
                {
                    cut = true;
                    break;
                }
            }
            catch (const Poco::Exception&)
            {
                cut = true;
                break;
            }
        }
    });

    for (int i = 0; i < 5; ++i)
    {
        const HttpAnswer answer = Get(ResourcesUrl("demo"));
        EXPECT_EQ(answer.status, 200) << "request " << i;
    }
    EXPECT_TRUE(WaitFor([&] { return cut.load(); }));
    stop = true;
    dribble.join();
}

TEST_F(ResourcesServerTest, ManyTricklingHeadsAndStalledDownloadsLeaveTheAnswerServed)
{
    const std::string content(8 << 20, 's');
    Publish("demo", "1.0", content);
    // One thread: every connection waits on events, none holds a thread.
    server = bench.StartServer({"--threads", "1", "--head-deadline", "600", "--timeout", "600"});
    const std::string permalink = ReleaseBench::Entries(Get(ResourcesUrl("demo")).body).at(0).get<std::string>("permalink");
    const Poco::Net::SocketAddress address("127.0.0.1", bench.port);

    // Downloads whose clients never read: the server's writes stall.
    std::vector<Poco::Net::StreamSocket> downloads;
    for (int i = 0; i < 20; ++i)
    {
        downloads.emplace_back(address);
        const std::string request =
            "GET " + permalink.substr(bench.url.size()) + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
        downloads.back().sendBytes(request.data(), static_cast<int>(request.size()));
    }
    // Heads that arrive a few bytes at a time and are never finished.
    const std::string head = "GET /api/resources/soft/demo/windows/latest HTTP/1.1\r\nHost: a\r\nX-Pad: ";
    std::vector<Poco::Net::StreamSocket> trickling;
    for (int i = 0; i < 300; ++i)
        trickling.emplace_back(address);
    for (std::size_t sent = 0; sent < head.size(); sent += 8)
    {
        for (Poco::Net::StreamSocket& socket : trickling)
            socket.sendBytes(head.data() + sent, static_cast<int>(std::min<std::size_t>(8, head.size() - sent)));
        const HttpAnswer answer = Get(ResourcesUrl("demo"));
        ASSERT_EQ(answer.status, 200) << "after " << sent << " bytes of each head";
        EXPECT_EQ(ReleaseBench::Entries(answer.body).size(), 1u);
    }
    std::size_t open = 0;
    for (Poco::Net::StreamSocket& socket : trickling)
        open += StillOpen(socket) ? 1 : 0;
    EXPECT_EQ(open, trickling.size());

    // A stalled download resumes when its client reads again.
    std::string received;
    char buffer[65536];
    for (int got; (got = downloads.front().receiveBytes(buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(ParseRaw(received).body.size(), content.size());
}

TEST_F(ResourcesServerTest, PastTheDescriptorLimitConnectionsGetA503)
{
    Publish("demo", "1.0", "x");
    // 48 descriptors leave room for (48 - 32) / 2 = 8 connections.
    server = bench.StartServer({"--head-deadline", "600"}, {"/usr/bin/prlimit", "--nofile=48:48"});
    const Poco::Net::SocketAddress address("127.0.0.1", bench.port);
    const std::string request = "GET /api/resources/soft/demo/windows/latest HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";

    std::vector<Poco::Net::StreamSocket> idle;
    for (int i = 0; i < 8; ++i)
        idle.emplace_back(address);
    const RawAnswer refused = ParseRaw(HttpProbe::Raw("127.0.0.1", bench.port, request));
    EXPECT_EQ(refused.statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_FALSE(ParseJson(refused.body).get<std::string>("error").empty()) << refused.body;
    EXPECT_TRUE(server->WaitForOutput("refusing new ones"));

    // A connection that ends makes room again.
    idle.pop_back();
    EXPECT_TRUE(WaitFor([&] {
        return ParseRaw(HttpProbe::Raw("127.0.0.1", bench.port, request)).statusLine == "HTTP/1.1 200 OK";
    }));
    for (Poco::Net::StreamSocket& socket : idle)
        EXPECT_TRUE(StillOpen(socket));
}

TEST_F(ResourcesServerTest, SigtermStopsTheServerCleanlyAndRefusesBadSettings)
{
    server = bench.StartServer();
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
    EXPECT_NE(server->Output().find("stopping"), std::string::npos);
    server.reset();

    const std::vector<std::vector<std::string>> bad = {
        {"--releases", bench.releases, "--port", "70000"},
        {"--releases", bench.releases, "--tls-cert", "x.pem"},
        {"--releases", bench.releases, "--listen", "0.0.0.0", "--port", "0"}, // no public address
        {"--releases", bench.releases, "--auth-file", (bench.dir / "missing").string(), "--port", "0"},
        {"--port", "0"},
        {"--releases", bench.releases, "--bogus"},
        {"--releases", bench.releases, "--port", "0", "--idle-timeout", "0"},
        {"--releases", bench.releases, "--port", "0", "--rate-limit", "-1"},
        {"--releases", bench.releases, "--port", "0", "--rate-limit", "fast"},
        {"--releases", bench.releases, "--port", "0", "--tls-cert", (bench.dir / "missing.pem").string(), "--tls-key",
         (bench.dir / "missing.key").string()},
    };
    for (const auto& arguments : bad)
    {
        const auto [code, output] = CapturedChildProcess::Run(bench.ServerBinary(), arguments);
        EXPECT_NE(code, 0) << output;
        EXPECT_EQ(output.find("listening on http"), std::string::npos) << output;
    }
}
