// Install reports through nginx serving an export: nginx answers them empty
// and logs them, publish-release --tally counts nginx's real access log once
// and halts the failing release, and its rewrite of the export serves the old
// one again.
#include "korvane/BucketHeader.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/WaitFor.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace Korvane::Test;
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace
{
std::string Report(const std::string& version, const std::string& outcome, int bucket)
{
    return "/api/report?type=soft&sku=demo&version=" + version + "&outcome=" + outcome +
           "&code=" + (outcome == "error" ? "1603" : "0") + "&bucket=" + std::to_string(bucket) + "&delivery=whole";
}
} // namespace

class ReportTallyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";
        port = ReleaseBench::FreePort();
        base = "http://127.0.0.1:" + std::to_string(port);
    }

    void Publish(const std::string& version, std::vector<std::string> extra = {})
    {
        const fs::path installer = bench.dir.WriteFile("in/" + version + "/setup.exe", "release " + version);
        std::vector<std::string> words{"--sku", "demo", "--installer", installer.string(), "--version", version};
        words.insert(words.end(), extra.begin(), extra.end());
        const auto [code, output] = bench.Publish(words);
        ASSERT_EQ(code, 0) << output;
    }

    void Export()
    {
        const auto [code, output] = bench.Publish(
            {"--export", exportDir.string(), "--public-url", base, "--listen", "127.0.0.1:" + std::to_string(port)});
        ASSERT_EQ(code, 0) << output;
    }

    std::string Served(int bucket)
    {
        const HttpAnswer answer = HttpProbe::Fetch(base + "/api/resources/soft/demo/windows/latest", "GET",
                                                   {{Korvane::kBucketHeaderName, std::to_string(bucket)}});
        const auto entries = ReleaseBench::Entries(answer.body);
        return entries.empty() ? "" : entries[0].get<std::string>("version");
    }

    std::pair<int, std::string> Tally(std::vector<std::string> logs)
    {
        logs.insert(logs.begin(), "--tally");
        // The reports stand for many machines, all logged from loopback.
        logs.insert(logs.end(), {"--reports-per-address", "100"});
        return bench.Publish(logs);
    }

    ReleaseBench bench{TestBinDir()};
    fs::path exportDir = bench.dir / "export";
    unsigned short port = 0;
    std::string base;
};

TEST_F(ReportTallyTest, NginxLogsTheReportsAndTallyCountsThemOnceAndHaltsTheRelease)
{
    Publish("1.0");
    Publish("2.0", {"--rollout", "10", "--halt-after", "5", "--halt-above", "20%"});
    Export();
    NginxServer nginx(bench.dir / "nginx", exportDir / "nginx-server.conf", base);
    ASSERT_TRUE(nginx.Running()) << nginx.Diagnostics();
    ASSERT_EQ(Served(3), "2.0");

    std::vector<std::string> targets;
    for (const int bucket : {0, 1, 1, 2, 3, 4})
        targets.push_back(Report("2.0", "error", bucket));
    targets.push_back(Report("1.0", "complete", 600));
    // Not counted: no such version, a bucket out of range, no report at all.
    targets.push_back(Report("7.0", "error", 5));
    targets.push_back(Report("2.0", "error", 1000));
    targets.push_back("/api/report?sku=demo%22%20x");
    for (const std::string& target : targets)
    {
        const HttpAnswer answer = HttpProbe::Fetch(base + target);
        EXPECT_EQ(answer.status, 204) << target;
        EXPECT_EQ(answer.body, "") << target;
    }
    const fs::path log = bench.dir / "nginx" / "access.log";
    // nginx writes its log line once the answer has gone out: every report
    // is in it soon after, while nginx runs.
    std::string logged;
    std::size_t reports = 0;
    WaitFor([&] {
        logged = ReadFile(log);
        reports = 0;
        for (std::size_t at = logged.find("\"GET /api/report"); at != std::string::npos;
             at = logged.find("\"GET /api/report", at + 1))
            ++reports;
        return reports >= targets.size() || !nginx.Running();
    }, std::chrono::seconds(10));
    ASSERT_EQ(reports, targets.size()) << logged;
    // A second log; its lines that are not nginx's are not counted and stop nothing.
    const fs::path other = bench.dir.WriteFile("other.log", "garbage\n127.0.0.1 - - [bad] \"GET / HTTP/1.1\" 200 0\n"
                                                            "127.0.0.1 - - [19/Dec/2026:10:00:00 +0000] \"GET " +
                                                                Report("1.0", "complete", 9) + " HTTP/1.1\" 204 0 \"-\" \"-\"\n");

    auto [code, output] = Tally({log.string(), other.string()});
    ASSERT_EQ(code, 0) << output;
    // Every line in one count: nginx's own probe and the resources request
    // are the other lines.
    EXPECT_NE(output.find("tallied 15 lines: 7 counted, 1 already counted, 5 not counted, 2 other lines; "
                          "1 releases halted"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("publish-release: halted demo 2.0 on stable: 5 of 5 installs failed (100%), above 20% with 95% "
                          "confidence"),
              std::string::npos)
        << output;
    pt::ptree record;
    pt::read_json((fs::path(bench.releases) / "channels/stable/demo/release.json").string(), record);
    EXPECT_EQ(record.get<std::string>("rollout.halted.reason"), "5 of 5 installs failed (100%), above 20% with 95% confidence");
    // The halt reaches nginx through the tally's own rewrite of the export.
    EXPECT_NE(output.find("rewrote the export at " + exportDir.string() + ": "), std::string::npos) << output;
    for (const int bucket : {0, 3})
        EXPECT_EQ(Served(bucket), "1.0") << bucket;

    // The same log again counts nothing twice; the two answers asked since
    // are other lines.
    std::tie(code, output) = Tally({log.string()});
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("tallied 14 lines: 0 counted, 7 already counted, 3 not counted, 4 other lines; "
                          "0 releases halted"),
              std::string::npos)
        << output;

    Export();
    for (const int bucket : {0, 3, 99, 500})
        EXPECT_EQ(Served(bucket), "1.0") << bucket;

    EXPECT_EQ(Tally({}).first, 2);
    EXPECT_EQ(Tally({log.string(), "--sku", "demo"}).first, 2);
    // A rule that cannot be read publishes nothing.
    const fs::path next = bench.dir.WriteFile("in/3.0/setup.exe", "release 3.0");
    for (const char* above : {"five", "100%"})
        EXPECT_EQ(bench.Publish({"--sku", "demo", "--installer", next.string(), "--version", "3.0", "--halt-above", above})
                      .first,
                  2)
            << above;
    EXPECT_EQ(Tally({(bench.dir / "missing.log").string()}).first, 1);
}
