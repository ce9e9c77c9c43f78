// publish-release --export served by Debian's nginx on loopback: the same
// answers as resources-server for single ids, channels by the affinity
// header, installers with ranges.
#include "korvane/AffinityHeader.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReleaseBench.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Korvane::Test;
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

class StaticExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";
        port = ReleaseBench::FreePort();
        base = "http://127.0.0.1:" + std::to_string(port);
    }

    void Publish(const std::string& sku, const std::string& version, const std::string& content,
                 const std::string& channel = "stable")
    {
        const fs::path installer = bench.dir.WriteFile("in/" + channel + sku + version + "/setup.exe", content);
        const auto [code, output] = bench.Publish(
            {"--sku", sku, "--installer", installer.string(), "--version", version, "--channel", channel});
        ASSERT_EQ(code, 0) << output;
    }

    std::pair<int, std::string> Export()
    {
        return bench.Publish(
            {"--export", exportDir.string(), "--public-url", base, "--listen", "127.0.0.1:" + std::to_string(port)});
    }

    void StartNginx()
    {
        nginx = std::make_unique<NginxServer>(bench.dir / "nginx", exportDir / "nginx-server.conf", base);
        ASSERT_TRUE(nginx->Running()) << nginx->Diagnostics();
    }

    HttpAnswer Resources(const std::string& ids, const char* affinity = nullptr,
                         const std::string& platform = "windows")
    {
        std::vector<std::pair<std::string, std::string>> headers;
        if (affinity)
            headers.emplace_back(Korvane::kAffinityHeaderName, affinity);
        return HttpProbe::Fetch(base + "/api/resources/soft/" + ids + "/" + platform + "/latest", "GET", headers);
    }

    ReleaseBench bench{TestBinDir()};
    fs::path exportDir = bench.dir / "export";
    unsigned short port = 0;
    std::string base;
    std::unique_ptr<NginxServer> nginx;
};

TEST_F(StaticExportTest, NginxServesTheAnswersByChannelAndTheInstallersWithRanges)
{
    Publish("demo", "1.0", "stable demo installer");
    Publish("demo", "2.0", "beta demo installer", "beta");
    Publish("other", "1.5", "other installer");
    const auto [code, output] = Export();
    ASSERT_EQ(code, 0) << output;
    StartNginx();

    struct Case
    {
        const char* affinity;
        const char* sku;
        const char* version;
        const char* content;
    };
    const Case cases[] = {
        {nullptr, "demo", "1.0", "stable demo installer"},   {"beta", "demo", "2.0", "beta demo installer"},
        {"nightly", "demo", "1.0", "stable demo installer"}, {"../beta", "demo", "1.0", "stable demo installer"},
        {"beta", "other", "1.5", "other installer"}, // the channel lacks it: the default channel's
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.affinity ? c.affinity : "(none)") + " " + c.sku);
        const HttpAnswer answer = Resources(c.sku, c.affinity);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.Header("Content-Type"), "application/json");
        const auto entries = ReleaseBench::Entries(answer.body);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].get<std::string>("version"), c.version);
        EXPECT_EQ(entries[0].get<std::string>("size"), std::to_string(std::string(c.content).size()));
        EXPECT_EQ(entries[0].get<std::string>("checksum"), ReleaseBench::Md5(c.content));
        const std::string permalink = entries[0].get<std::string>("permalink");
        ASSERT_EQ(permalink.rfind(base + "/installers/", 0), 0u) << permalink;
        EXPECT_EQ(HttpProbe::Fetch(permalink).body, c.content);
    }

    const std::string permalink = ReleaseBench::Entries(Resources("demo").body).at(0).get<std::string>("permalink");
    const HttpAnswer part = HttpProbe::Fetch(permalink, "GET", {{"Range", "bytes=7-"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.Header("Content-Range"), "bytes 7-20/21");
    EXPECT_EQ(part.body, "demo installer");
    const HttpAnswer past = HttpProbe::Fetch(permalink, "GET", {{"Range", "bytes=21-"}});
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.Header("Content-Range"), "bytes */21");
    const HttpAnswer head = HttpProbe::Fetch(permalink, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), "21");

    // What a static export cannot answer, and what it refuses.
    const std::pair<std::string, int> refused[] = {
        {"/api/resources/soft/demo%3Bother/windows/latest", 404}, // several ids at once
        {"/api/resources/soft/demo/mac/latest", 404},
        {"/installers/", 404},
        {"/installers/../nginx-server.conf", 404},
        {"/installers/stable/demo/", 404}, // no listing
        {"/nginx-server.conf", 404},
        {"/answers/stable/api/resources/soft/demo/windows/latest", 404},
    };
    for (const auto& [target, status] : refused)
    {
        SCOPED_TRACE(target);
        const HttpAnswer answer = HttpProbe::Fetch(base + target);
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.body.find("server {"), std::string::npos);
        EXPECT_EQ(answer.body.find("resources"), std::string::npos);
    }
}

TEST_F(StaticExportTest, NginxAndResourcesServerAnswerAlike)
{
    Publish("demo", "1.0", "stable demo installer");
    Publish("demo", "2.0", "beta demo installer", "beta");
    Publish("other", "1.5", "other installer");
    ASSERT_EQ(bench.Publish({"--sku", "numbered", "--installer", bench.dir.WriteFile("in/n/setup.exe", "n").string(),
                             "--version", "3.0", "--product-id", "4711"})
                  .first,
              0);
    const auto [code, output] = Export();
    ASSERT_EQ(code, 0) << output;
    StartNginx();
    // The server names installers under nginx's address, so the answers can be equal byte for byte.
    const std::unique_ptr<CapturedChildProcess> server = bench.StartServer({"--public-url", base});
    ASSERT_FALSE(bench.url.empty());

    struct Case
    {
        const char* what;
        const char* method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    const std::string answer = "/api/resources/soft/demo/windows/latest";
    const std::string beta = Korvane::kAffinityHeaderName;
    const Case cases[] = {
        {"an answer", "GET", answer, {}, 200},
        {"by product id", "GET", "/api/resources/soft/4711/windows/latest", {}, 200},
        {"the channel's answer", "GET", answer, {{beta, "beta"}}, 200},
        {"the default channel's answer", "GET", "/api/resources/soft/other/windows/latest", {{beta, "beta"}}, 200},
        {"an unknown id", "GET", "/api/resources/soft/nope/windows/latest", {}, 200},
        {"an unknown id on a channel", "GET", "/api/resources/soft/nope/windows/latest", {{beta, "beta"}}, 200},
        {"an unknown type", "GET", "/api/resources/hard/demo/windows/latest", {}, 200},
        {"a range of an answer", "GET", answer, {{"Range", "bytes=0-9"}}, 200},
        {"a range past an answer", "GET", answer, {{"Range", "bytes=5000-"}}, 200},
        {"a range of the empty answer", "GET", "/api/resources/soft/nope/windows/latest", {{"Range", "bytes=-3"}}, 200},
        {"HEAD", "HEAD", answer, {}, 200},
        {"POST", "POST", answer, {}, 405},
        {"PUT", "PUT", answer, {}, 405},
        {"DELETE", "DELETE", "/api/resources/soft/nope/windows/latest", {}, 405},
        {"POST to an installer", "POST", "/installers/stable/demo/x/setup.exe", {}, 405},
        {"POST elsewhere", "POST", "/nothing", {}, 405},
        {"an unknown platform", "GET", "/api/resources/soft/demo/mac/latest", {}, 404},
        {"not the latest", "GET", "/api/resources/soft/demo/windows/1.0", {}, 404},
        {"nothing there", "GET", "/nothing", {}, 404},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const HttpAnswer fromServer = HttpProbe::Fetch(bench.url + c.target, c.method, c.headers);
        const HttpAnswer fromNginx = HttpProbe::Fetch(base + c.target, c.method, c.headers);
        EXPECT_EQ(fromServer.status, c.status) << fromServer.body;
        EXPECT_EQ(fromNginx.status, c.status) << fromNginx.body;
        EXPECT_EQ(fromNginx.Header("Content-Type"), fromServer.Header("Content-Type"));
        EXPECT_EQ(fromNginx.Header("Allow"), fromServer.Header("Allow"));
        EXPECT_EQ(fromNginx.Header("Content-Range"), "");
        if (c.status == 404)
            continue; // the server's error texts say more than the export's
        EXPECT_EQ(fromNginx.body, fromServer.body);
        EXPECT_EQ(fromNginx.Header("Content-Length"), fromServer.Header("Content-Length"));
        if (std::string(c.method) == "GET" && c.status == 200)
        {
            EXPECT_NO_THROW(ReleaseBench::Entries(fromNginx.body)) << fromNginx.body;
        }
    }
    EXPECT_EQ(HttpProbe::Fetch(base + "/api/resources/soft/nope/windows/latest").body, "{\"resources\":[]}");
    EXPECT_EQ(HttpProbe::Fetch(base + answer, "POST").Header("Allow"), "GET, HEAD");
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}

TEST_F(StaticExportTest, AnExportReplacesAnEarlierOneButNeverAForeignFolder)
{
    Publish("demo", "1.0", "one");
    ASSERT_EQ(Export().first, 0);
    Publish("demo", "2.0", "two");
    ASSERT_EQ(Export().first, 0);
    const fs::path answer =
        exportDir / "answers" / "stable" / "api" / "resources" / "soft" / "demo" / "windows" / "latest";
    EXPECT_EQ(ReleaseBench::Entries(ReadFile(answer)).at(0).get<std::string>("version"), "2.0");

    const fs::path foreign = bench.dir / "foreign";
    bench.dir.WriteFile("foreign/keep.txt", "mine");
    const auto [code, output] = bench.Publish({"--export", foreign.string()});
    EXPECT_EQ(code, 1) << output;
    EXPECT_EQ(ReadFile(foreign / "keep.txt"), "mine");
    EXPECT_FALSE(fs::exists(foreign / "answers"));
}

TEST_F(StaticExportTest, AnUnreadableRecordIsLeftOutAndTheOthersAreExported)
{
    Publish("alpha", "1.0", "alpha installer");
    Publish("beta", "1.0", "beta installer");
    const fs::path alpha = fs::path(bench.releases) / "channels" / "stable" / "alpha" / "release.json";
    std::ofstream(alpha.string(), std::ios::binary | std::ios::trunc) << "{\"sku\": \"alp";

    const auto [code, output] = Export();
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("publish-release: skipped " + alpha.string()), std::string::npos) << output;
    const fs::path answers = exportDir / "answers" / "stable" / "api" / "resources" / "soft";
    EXPECT_FALSE(fs::exists(answers / "alpha"));
    EXPECT_EQ(ReleaseBench::Entries(ReadFile(answers / "beta" / "windows" / "latest")).at(0).get<std::string>("version"),
              "1.0");
}

TEST_F(StaticExportTest, ANewExportIsSwitchedInWholeAndAFailedOneLeavesThePreviousServed)
{
    Publish("demo", "1.0", "one");
    ASSERT_EQ(Export().first, 0);
    StartNginx();
    const auto served = [&] { return ReleaseBench::Entries(Resources("demo").body).at(0).get<std::string>("version"); };
    EXPECT_EQ(served(), "1.0");
    ASSERT_TRUE(fs::is_symlink(exportDir));
    const fs::path first = fs::read_symlink(exportDir);
    const auto exports = [&] {
        int count = 0;
        for (fs::directory_iterator it(bench.dir.path()), end; it != end; ++it)
            count += it->path().filename().string().rfind(".export.export-", 0) == 0;
        return count;
    };

    // An installer gone from the releases folder fails the export part-way.
    // (Each publish rewrites the remembered export.)
    Publish("demo", "2.0", "two");
    Publish("other", "1.0", "other");
    const fs::path before = fs::read_symlink(exportDir);
    EXPECT_NE(before, first);
    EXPECT_EQ(served(), "2.0");
    pt::ptree other;
    pt::read_json((fs::path(bench.releases) / "channels" / "stable" / "other" / "release.json").string(), other);
    fs::remove(fs::path(bench.releases) / other.get<std::string>("installer"));
    const auto [failed, failedOutput] = Export();
    EXPECT_EQ(failed, 1) << failedOutput;
    EXPECT_EQ(fs::read_symlink(exportDir), before);
    EXPECT_EQ(exports(), 1) << "the failed export's folder is gone";
    EXPECT_EQ(served(), "2.0");

    Publish("other", "1.1", "other again");
    const auto [code, output] = Export();
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(fs::read_symlink(exportDir), before);
    EXPECT_EQ(exports(), 1) << "the previous export's folder is gone";
    EXPECT_EQ(ReleaseBench::Entries(Resources("other").body).at(0).get<std::string>("version"), "1.1")
        << "the running nginx serves the new export";
}

TEST_F(StaticExportTest, TheServerBlockWritesAnyRootNginxCanTakeAndRefusesTheRest)
{
    Publish("demo", "1.0", "one");
    exportDir = bench.dir / "ex$port";
    const auto [code, output] = Export();
    ASSERT_EQ(code, 0) << output;
    const auto [checked, checkOutput] = NginxServer::Check(bench.dir / "nginx", exportDir / "nginx-server.conf");
    EXPECT_EQ(checked, 0) << checkOutput;
    StartNginx();
    EXPECT_EQ(ReleaseBench::Entries(Resources("demo").body).at(0).get<std::string>("version"), "1.0");

    for (const std::string name : {"line\nbreak", "tab\there"})
    {
        exportDir = bench.dir / name;
        const auto [refused, refusedOutput] = Export();
        EXPECT_EQ(refused, 1) << refusedOutput;
        EXPECT_NE(refusedOutput.find("control character"), std::string::npos) << refusedOutput;
        EXPECT_FALSE(fs::exists(fs::symlink_status(exportDir)));
    }
}
