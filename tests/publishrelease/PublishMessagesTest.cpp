// What publish-release says where a maker may have made a mistake, in a
// table of cases: a new releases folder is named, an unsigned publish into
// signed releases is refused, a log in another format is refused by its
// format's name. And a rollback keeps the release it took back, with its
// installer and its reports on the status page, until the next publish.
#include "tests/support/BuildPaths.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TestReleaseKey.h"

#include <Poco/Base64Encoder.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <sstream>

using namespace Korvane::Test;
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace
{
struct Step
{
    std::vector<std::string> words; // "@name" words are the bench's paths, see Expanded
    int code;
    std::vector<std::string> says;
    std::vector<std::string> saysNot = {};
};

struct Case
{
    const char* what;
    std::vector<Step> steps;
};

std::vector<std::string> Publish(const std::string& sku, const std::string& version, std::vector<std::string> more = {})
{
    std::vector<std::string> words{"--releases", "@releases", "--sku", sku, "--installer", "@setup-" + version,
                                   "--version", version};
    words.insert(words.end(), more.begin(), more.end());
    return words;
}
} // namespace

TEST(PublishMessagesTest, WhatPublishReleaseSaysAndRefuses)
{
    const std::vector<std::string> signedBy{"--signing-key", "@key"};
    const Case cases[] = {
        {"a publish that makes the releases folder says so, once",
         {{Publish("demo", "1.0"), 0, {"created a new releases folder at @releases\n", "published demo 1.0"}},
          {Publish("demo", "2.0"), 0, {"published demo 2.0"}, {"created"}}}},
        {"an unsigned publish into signed releases is refused unless --unsigned",
         {{Publish("demo", "1.0", signedBy), 0, {", signed"}},
          {Publish("demo", "2.0"), 1,
           {"publish-release: the current release demo 1.0 on stable in @releases is signed",
            "give --signing-key KEY.pem, or --unsigned to publish unsigned"}},
          {Publish("tool", "1.0"), 1, {"demo 1.0 on stable in @releases is signed"}},
          {Publish("demo", "2.0", {"--unsigned", "--signing-key", "@key"}), 2,
           {"--unsigned and --signing-key do not go together"}},
          {Publish("demo", "2.0", {"--unsigned"}), 0, {"published demo 2.0", ", unsigned"}},
          {Publish("demo", "3.0", signedBy), 0, {"published demo 3.0", ", signed"}}}},
        {"unsigned releases take unsigned ones",
         {{Publish("demo", "1.0"), 0, {", unsigned"}}, {Publish("tool", "1.0"), 0, {", unsigned"}, {"refuse"}}}},
        {"--tally on a log in another format names the format",
         {{Publish("demo", "1.0"), 0, {}},
          {{"--releases", "@releases", "--tally", "@cloudfront.log"}, 1,
           {"publish-release: no line of @cloudfront.log is in the nginx combined format; give the log's format "
            "with --log-format (combined, cloudfront, json); nothing was counted"}},
          {{"--releases", "@releases", "--tally", "@cloudfront.log", "--log-format", "cloudfront"}, 0,
           {"tallied 8 lines: 0 counted, 0 already counted, 5 not counted, 3 other lines; 0 releases halted"}}}},
        {"a rollback names what is served again",
         {{Publish("demo", "1.0"), 0, {}},
          {Publish("demo", "2.0"), 0, {}},
          {{"--releases", "@releases", "--sku", "demo", "--rollback"}, 0, {"rolled back demo on stable to 1.0"}},
          {{"--releases", "@releases", "--sku", "demo", "--rollback", "--unsigned"}, 1, {"no previous release"}},
          {{"--releases", "@releases", "--sku", "demo", "--rollout", "50", "--unsigned"}, 2,
           {"--unsigned goes with --installer"}}}},
    };
    for (const Case& test : cases)
    {
        ReleaseBench bench(TestBinDir());
        const fs::path releases = bench.dir / "releasez";
        const fs::path key = TestReleaseKey::WritePem(bench.dir / "release-key.pem");
        const auto expanded = [&](std::string text) {
            for (const auto& [name, path] :
                 std::vector<std::pair<std::string, std::string>>{
                     {"@releases", fs::absolute(releases).string()},
                     {"@key", key.string()},
                     {"@cloudfront.log", SourceDir() + "/tests/publishrelease/logs/cloudfront.log"}})
                for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
                    text.replace(at, name.size(), path);
            if (text.rfind("@setup-", 0) == 0)
                text = bench.dir.WriteFile("in/" + text.substr(7) + "/setup.exe", "release " + text.substr(7)).string();
            return text;
        };
        for (const Step& step : test.steps)
        {
            std::vector<std::string> words;
            for (const std::string& word : step.words)
                words.push_back(expanded(word));
            const auto [code, output] = CapturedChildProcess::Run(bench.PublishBinary(), words);
            EXPECT_EQ(code, step.code) << test.what << ": " << output;
            for (const std::string& text : step.says)
                EXPECT_NE(output.find(expanded(text)), std::string::npos) << test.what << ": " << output;
            for (const std::string& text : step.saysNot)
                EXPECT_EQ(output.find(expanded(text)), std::string::npos) << test.what << ": " << output;
        }
    }
}

TEST(PublishMessagesTest, ARollbackKeepsTheReleaseItTookBackUntilTheNextPublish)
{
    ReleaseBench bench(TestBinDir());
    for (const char* version : {"1.0", "2.0"})
    {
        const fs::path installer = bench.dir.WriteFile(std::string("in/") + version + "/setup.exe", version);
        ASSERT_EQ(bench.Publish({"--sku", "demo", "--installer", installer.string(), "--version", version}).first, 0);
    }
    const auto record = [&] {
        pt::ptree tree;
        pt::read_json((fs::path(bench.releases) / "channels/stable/demo/release.json").string(), tree);
        return tree;
    };
    const fs::path taken = fs::path(bench.releases) / record().get<std::string>("installer");
    const fs::path log = bench.dir.WriteFile(
        "access.log", "192.0.2.1 - - [19/Dec/2026:10:00:00 +0000] \"GET /api/report?type=soft&sku=demo&version=2.0&"
                      "outcome=error&code=3&bucket=7&delivery=whole HTTP/1.1\" 204 0 \"-\" \"-\"\n");
    ASSERT_EQ(bench.Publish({"--tally", log.string()}).first, 0);
    ASSERT_EQ(bench.Publish({"--sku", "demo", "--rollback"}).first, 0);
    EXPECT_TRUE(fs::is_regular_file(taken)) << taken;
    EXPECT_EQ(record().get<std::string>("version"), "1.0");
    EXPECT_EQ(record().get<std::string>("rolled_back.version"), "2.0");

    const auto server = bench.StartServer(
        {"--status-auth-file", bench.dir.WriteFile("status.auth", "maker:s3cret\n").string()});
    std::ostringstream basic;
    Poco::Base64Encoder encoder(basic);
    encoder << "maker:s3cret";
    encoder.close();
    const std::vector<std::pair<std::string, std::string>> authorization{{"Authorization", "Basic " + basic.str()}};
    const HttpAnswer json = HttpProbe::Fetch(bench.url + "/status.json", "GET", authorization);
    ASSERT_EQ(json.status, 200) << json.body;
    std::istringstream in(json.body);
    pt::ptree status;
    pt::read_json(in, status);
    const pt::ptree& product = status.get_child("products").begin()->second;
    EXPECT_EQ(product.get<std::string>("current.version"), "1.0");
    EXPECT_EQ(product.get<std::string>("rolled_back.version"), "2.0");
    EXPECT_EQ(product.get<int>("rolled_back.reports.failed"), 1);
    const HttpAnswer page = HttpProbe::Fetch(bench.url + "/status", "GET", authorization);
    EXPECT_NE(page.body.find("2.0 <span class=\"badge halted\">rolled back</span></td><td class=\"counts\">0 "
                             "completed, 1 failed"),
              std::string::npos)
        << page.body;

    // The next publish prunes it: its page row goes with it.
    const fs::path next = bench.dir.WriteFile("in/3.0/setup.exe", "3.0");
    ASSERT_EQ(bench.Publish({"--sku", "demo", "--installer", next.string(), "--version", "3.0"}).first, 0);
    EXPECT_FALSE(fs::exists(taken)) << taken;
    EXPECT_FALSE(record().get_child_optional("rolled_back"));
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}
