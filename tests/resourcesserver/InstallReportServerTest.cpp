// The real resources-server taking install reports: what it counts, the
// release that halts by itself as failures arrive, and the maker's status
// page behind its own Basic authentication.
#include "korvane/BucketHeader.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/ReleaseBench.h"

#include <Poco/Base64Encoder.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <sstream>

using namespace Korvane::Test;
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace
{
std::string Basic(const std::string& userInfo)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << userInfo;
    encoder.close();
    return "Basic " + out.str();
}

std::string Report(const std::string& version, const std::string& outcome, int bucket,
                   const std::string& sku = "demo")
{
    return "/api/report?type=soft&sku=" + sku + "&version=" + version + "&outcome=" + outcome +
           "&code=" + (outcome == "error" ? "3" : "0") + "&bucket=" + std::to_string(bucket) + "&delivery=whole";
}
} // namespace

class InstallReportServerTest : public ::testing::Test
{
protected:
    void Publish(const std::string& version, std::vector<std::string> extra = {},
                 const std::string& name = "Demo")
    {
        const fs::path installer = bench.dir.WriteFile("in/" + version + "/setup.exe", "release " + version);
        std::vector<std::string> words{"--sku", "demo", "--name", name, "--installer", installer.string(),
                                       "--version", version};
        words.insert(words.end(), extra.begin(), extra.end());
        const auto [code, output] = bench.Publish(words);
        ASSERT_EQ(code, 0) << output;
    }

    // The default extra words: the cases stand for many machines that all report from loopback.
    void Start(bool statusPage = true, std::vector<std::string> words = {"--reports-per-address", "1000"})
    {
        if (statusPage)
            words.insert(words.end(),
                         {"--status-auth-file", bench.dir.WriteFile("status.auth", "maker:s3cret\n").string()});
        server = bench.StartServer(words);
    }

    HttpAnswer Send(const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {})
    {
        const HttpAnswer answer = HttpProbe::Fetch(bench.url + target, "GET", headers);
        EXPECT_EQ(answer.status, 204) << target;
        EXPECT_EQ(answer.body, "") << target;
        return answer;
    }

    std::string Served(int bucket)
    {
        const HttpAnswer answer = HttpProbe::Fetch(bench.url + "/api/resources/soft/demo/windows/latest", "GET",
                                                   {{Korvane::kBucketHeaderName, std::to_string(bucket)}});
        const auto entries = ReleaseBench::Entries(answer.body);
        return entries.empty() ? "" : entries[0].get<std::string>("version");
    }

    pt::ptree Status()
    {
        const HttpAnswer answer =
            HttpProbe::Fetch(bench.url + "/status.json", "GET", {{"Authorization", Basic("maker:s3cret")}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.Header("Content-Type"), "application/json");
        std::istringstream in(answer.body);
        pt::ptree tree;
        pt::read_json(in, tree);
        return tree.get_child("products").front().second;
    }

    // A clean stop: the writer drained, and no sanitizer report in a sanitized build.
    void TearDown() override
    {
        if (server)
        {
            EXPECT_EQ(ReleaseBench::StopServer(*server), 0) << server->Output();
        }
    }

    ReleaseBench bench{TestBinDir()};
    std::unique_ptr<CapturedChildProcess> server;
};

TEST_F(InstallReportServerTest, FailingInstallsHaltThePartialReleaseOnceEnoughAreCounted)
{
    Publish("1.0");
    Publish("2.0", {"--rollout", "10", "--halt-after", "5", "--halt-above", "20%"});
    Start();
    ASSERT_EQ(Served(3), "2.0");
    ASSERT_EQ(Served(500), "1.0");

    // Nothing here counts, and every one gets the same empty answer.
    for (const std::string& target :
         {Report("3.0", "error", 1), Report("2.0", "error", 1, "other"), Report("2.0", "error", 1000),
          Report("2.0", "failed", 1), std::string("/api/report?sku=demo"), std::string("/api/report"),
          Report("2.0", "error", 1) + "&bucket=2"})
        Send(target);
    pt::ptree status = Status();
    EXPECT_EQ(status.get<int>("current.reports.failed"), 0);

    // Four machines fail, one of them three times: four counts, below N.
    for (const int bucket : {0, 1, 1, 1, 2, 3})
        Send(Report("2.0", "error", bucket));
    // The machines outside the share report the release they have.
    Send(Report("1.0", "complete", 700));
    status = Status();
    EXPECT_EQ(status.get<int>("current.reports.failed"), 4);
    EXPECT_EQ(status.get<int>("previous.reports.complete"), 1);
    EXPECT_FALSE(status.get<bool>("current.halted"));
    EXPECT_EQ(Served(3), "2.0");

    Send(Report("2.0", "refused", 4));
    status = Status();
    EXPECT_TRUE(status.get<bool>("current.halted"));
    EXPECT_EQ(status.get<std::string>("current.halt_reason"), "5 of 5 installs failed (100%), above 20% with 95% confidence");
    EXPECT_EQ(status.get<int>("current.share"), 0);
    EXPECT_TRUE(server->WaitForOutput("resources-server: halted demo 2.0 on stable: 5 of 5 installs failed"));
    for (const int bucket : {0, 3, 99, 500})
        EXPECT_EQ(Served(bucket), "1.0") << bucket;

    // Only the maker resumes it; later reports count but change nothing more.
    Send(Report("2.0", "complete", 5));
    EXPECT_EQ(Status().get<int>("current.reports.complete"), 1);
    const auto [code, output] = bench.Publish({"--sku", "demo", "--rollout", "10"});
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(Served(3), "2.0");
}

TEST_F(InstallReportServerTest, AReleaseHaltsOnlyByItsOwnRuleAndNeverWhenItReachesEveryone)
{
    Publish("1.0");
    Publish("2.0", {"--rollout", "50", "--halt-above", "off"});
    Start();
    for (int bucket = 0; bucket < 60; ++bucket)
        Send(Report("2.0", "error", bucket));
    pt::ptree status = Status();
    EXPECT_EQ(status.get<int>("current.reports.failed"), 60);
    EXPECT_FALSE(status.get<bool>("current.halted"));
    EXPECT_EQ(Served(3), "2.0");

    Publish("3.0", {"--halt-after", "2"}); // to everyone: nothing to halt
    for (int bucket = 0; bucket < 5; ++bucket)
        Send(Report("3.0", "error", bucket));
    status = Status();
    EXPECT_EQ(status.get<int>("current.reports.failed"), 5);
    EXPECT_FALSE(status.get<bool>("current.halted"));
    EXPECT_EQ(Served(700), "3.0");
}

TEST_F(InstallReportServerTest, TheStatusPageNeedsItsOwnUserAndEscapesWhatItShows)
{
    Publish("1.0", {}, "Demo <script>alert(1)</script> & \"co\"");
    Start(false);
    for (const char* page : {"/status", "/status.json"})
        EXPECT_EQ(HttpProbe::Fetch(bench.url + page, "GET", {{"Authorization", Basic("maker:s3cret")}}).status, 404)
            << page;
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);

    Start();
    const struct
    {
        const char* authorization;
        int status;
    } cases[] = {{nullptr, 401}, {"maker:wrong", 401}, {"other:s3cret", 401}, {"maker:s3cret", 200}};
    for (const auto& c : cases)
    {
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.authorization)
            headers.emplace_back("Authorization", Basic(c.authorization));
        const HttpAnswer answer = HttpProbe::Fetch(bench.url + "/status", "GET", headers);
        EXPECT_EQ(answer.status, c.status) << (c.authorization ? c.authorization : "none");
        if (c.status == 401)
        {
            EXPECT_NE(answer.Header("WWW-Authenticate").find("Basic"), std::string::npos);
            EXPECT_EQ(answer.body.find("Demo"), std::string::npos);
            continue;
        }
        EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(answer.Header("Content-Security-Policy").rfind("default-src 'none'; style-src 'sha256-", 0), 0u);
        EXPECT_EQ(answer.body.find("<script"), std::string::npos);
        EXPECT_NE(answer.body.find("Demo &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;co&quot;"),
                  std::string::npos);
    }
}

TEST_F(InstallReportServerTest, OneAddressWeighsAtMostKMachinesAndBucketsOutsideTheShareNeverCount)
{
    Publish("1.0");
    Publish("2.0", {"--rollout", "10", "--halt-above", "5%"});
    Start(true, {});
    const auto machine = [](int i) {
        char pseudonym[17];
        std::snprintf(pseudonym, sizeof pseudonym, "%016x", 0xfeed0000 + i);
        return std::string("&machine=") + pseudonym;
    };
    // Buckets never offered 2.0 cannot have installed it.
    for (int i = 0; i < 50; ++i)
        Send(Report("2.0", "error", 100 + i * 18) + machine(1000 + i));
    EXPECT_EQ(Status().get<int>("current.reports.failed"), 0);
    // 200 forged failures from one address, inside and outside the share,
    // each as another machine: four count.
    for (int i = 0; i < 200; ++i)
        Send(Report("2.0", "error", i % 2 ? 100 + i : i % 100) + machine(i));
    // Malformed or doubled pseudonyms never count either.
    Send(Report("2.0", "error", 1) + "&machine=FEED");
    Send(Report("2.0", "error", 1) + machine(1) + machine(2));
    pt::ptree status = Status();
    EXPECT_EQ(status.get<int>("current.reports.failed"), 4);
    EXPECT_FALSE(status.get<bool>("current.halted"));
    EXPECT_EQ(Served(3), "2.0");
    EXPECT_NE(status.get<std::string>("current.halt_rule.confidence_percent", ""), "");
}

TEST_F(InstallReportServerTest, AForwardedAddressCountsOnlyFromTheTrustedProxy)
{
    Publish("1.0");
    Publish("2.0", {"--rollout", "50", "--halt-above", "off"});
    const auto forwarded = [&](int i) {
        Send(Report("2.0", "complete", i) + "&machine=00000000000000" + std::to_string(10 + i),
             {{"X-Forwarded-For", "198.51.100.7, 192.0.2." + std::to_string(i + 1)}});
    };
    // Without the option anyone's X-Forwarded-For is the client's own words:
    // all of these are loopback's, which weighs four.
    Start(true, {});
    for (int i = 0; i < 10; ++i)
        forwarded(i);
    EXPECT_EQ(Status().get<int>("current.reports.complete"), 4);
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
    server.reset();

    // Behind the named proxy, the address it saw (the last one) is the sender.
    Start(true, {"--trusted-proxy", "::ffff:127.0.0.1,10.9.9.9"});
    for (int i = 10; i < 20; ++i)
        forwarded(i);
    EXPECT_EQ(Status().get<int>("current.reports.complete"), 14);
    for (const auto& [option, bad] : std::vector<std::pair<std::string, std::string>>{
             {"--trusted-proxy", "proxy.example"},
             {"--trusted-proxy", "10.0.0.1,"},
             {"--trusted-proxy", "300.1.1.1"},
             {"--reports-per-address", "0"},
             {"--reports-per-address", "four"},
             {"--reports-per-address", "1001"}})
    {
        const auto [code, output] = CapturedChildProcess::Run(
            TestBinDir() + "/resources-server", {"--releases", bench.releases, "--port", "0", option, bad});
        EXPECT_EQ(code, 2) << bad << "\n" << output;
        EXPECT_NE(output.find(option), std::string::npos) << output;
        const auto [tallyCode, tallyOutput] = bench.Publish({"--tally", bench.accessLog, option, bad});
        EXPECT_EQ(tallyCode, 2) << tallyOutput;
    }
}

TEST_F(InstallReportServerTest, OnlyTheWholeUserAndPasswordOpenTheStatusPage)
{
    Publish("1.0");
    Start();
    // Each near miss of maker:s3cret, for both pages.
    for (const char* authorization :
         {"maker:s3c", "maker:s3crets3cret", "maker:s3cret ", "maker:s3cretx", "maker:", "maker", ":s3cret", ":",
          "mak:s3cret", "makermaker:s3cret", "Maker:s3cret", "other:s3cret", "maker:S3CRET", "maker:s3cre"})
        for (const char* page : {"/status", "/status.json"})
        {
            const HttpAnswer answer =
                HttpProbe::Fetch(bench.url + page, "GET", {{"Authorization", Basic(authorization)}});
            EXPECT_EQ(answer.status, 401) << authorization << " " << page;
            EXPECT_EQ(answer.body.find("Demo"), std::string::npos) << authorization << " " << page;
        }
    EXPECT_EQ(HttpProbe::Fetch(bench.url + "/status", "GET", {{"Authorization", Basic("maker:s3cret")}}).status, 200);
}

TEST_F(InstallReportServerTest, TheHaltReasonIsShownAsTextNeverAsMarkup)
{
    Publish("1.0");
    Publish("2.0", {"--rollout", "10"});
    const std::string reason =
        "<img src=x onerror=alert(1)></script><script>alert(\"2\")</script> it's & \"quoted\" &amp; <b>bold</b>";
    bench.Change("demo", {"--halt", "--reason", reason});
    Start();

    const HttpAnswer page =
        HttpProbe::Fetch(bench.url + "/status", "GET", {{"Authorization", Basic("maker:s3cret")}});
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("&lt;img src=x onerror=alert(1)&gt;&lt;/script&gt;&lt;script&gt;alert(&quot;2&quot;)"
                             "&lt;/script&gt; it&#39;s &amp; &quot;quoted&quot; &amp;amp; &lt;b&gt;bold&lt;/b&gt;"),
              std::string::npos)
        << page.body;
    // Not one piece of the reason's markup reaches the page's bytes raw.
    for (const char* raw : {"<img", "<script", "</script", "<b>", "alert(\"2\")", "it's", "\"quoted\"",
                            "& \"", "&amp; <"})
        EXPECT_EQ(page.body.find(raw), std::string::npos) << raw;

    // The JSON holds the reason as text, to the byte, in a JSON document.
    pt::ptree status = Status();
    EXPECT_EQ(status.get<std::string>("current.halt_reason"), reason);
}
