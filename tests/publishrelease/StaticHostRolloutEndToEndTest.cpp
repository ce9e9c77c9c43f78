// Rollouts served from a plain static host: the export, served as files by
// Python's http.server (no header rules at all), and the real signed updater
// as distinct machines. Each machine chooses the release in rollout by its own
// bucket and clock from the one answer everyone gets; a schedule advances with
// no export; a halt reaches the host through publish-release's own rewrite of
// the export; a plan edited on the host is ignored.
#include "tests/support/BuildPaths.h"
#include "tests/support/CapturedChildProcess.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TestReleaseKey.h"
#include "tests/support/UpdaterMachines.h"
#include "tests/support/WaitFor.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <Poco/DateTimeParser.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

namespace
{
const std::string kSignedUpdater = TestBinDir() + "/updater-test-signed";
constexpr int kMachines = 40;
const char* const kAnswer = "api/resources/soft/demo/windows/latest";
} // namespace

class StaticHostRolloutEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = UpdaterMachines::Unavailable(kSignedUpdater); !why.empty())
            GTEST_SKIP() << why;
        if (!fs::exists("/usr/bin/python3"))
            GTEST_SKIP() << "python3 is not installed";
        machines = std::make_unique<UpdaterMachines>(bench.dir / "machines", kMachines, "demo", kSignedUpdater);
        key = TestReleaseKey::WritePem(bench.dir / "release-key.pem").string();
        port = ReleaseBench::FreePort();
        base = "http://127.0.0.1:" + std::to_string(port);
        Publish("1.0", {"--platform-min", "999"});
    }

    void Publish(const std::string& version, std::vector<std::string> extra = {})
    {
        extra.insert(extra.end(), {"--signing-key", key});
        const auto [code, output] = machines->Publish(bench, version, extra);
        ASSERT_EQ(code, 0) << output;
    }

    // Exports once, and serves the export's folder with a plain file server.
    void ExportAndServe()
    {
        const auto [code, output] = bench.Publish({"--export", exportDir.string(), "--public-url", base});
        ASSERT_EQ(code, 0) << output;
        host = std::make_unique<CapturedChildProcess>(
            "/usr/bin/python3", std::vector<std::string>{"-u", "-m", "http.server", std::to_string(port), "--bind",
                                                         "127.0.0.1", "--directory", exportDir.string()});
        ASSERT_TRUE(host->WaitForOutput("Serving HTTP", std::chrono::seconds(20))) << host->Output();
        ASSERT_EQ(HttpProbe::Fetch(base + "/" + kAnswer).status, 200);
    }

    std::map<int, std::string> Update(const std::vector<int>& which) { return machines->Update(which, base); }

    void ExpectShare(const std::map<int, std::string>& answers, int percent)
    {
        machines->ExpectShare(answers, percent, "2.0");
    }

    // A machine of each bucket range [from, to), if there is one.
    int MachineIn(int from, int to) const
    {
        for (int machine = 0; machine < kMachines; ++machine)
            if (machines->Bucket(machine) >= from && machines->Bucket(machine) < to)
                return machine;
        return -1;
    }

    ReleaseBench bench{TestBinDir()};
    std::unique_ptr<UpdaterMachines> machines;
    std::unique_ptr<CapturedChildProcess> host;
    fs::path exportDir = bench.dir / "export";
    std::string key;
    unsigned short port = 0;
    std::string base;
};

TEST_F(StaticHostRolloutEndToEndTest, EachMachineTakesWhatItsBucketsSignedShareGivesAndAHaltReachesTheHost)
{
    Publish("2.0", {"--rollout", "30"});
    ExportAndServe();
    const std::map<int, std::string> first = Update(machines->All());
    ExpectShare(first, 30);
    int inShare = 0;
    for (const auto& [machine, answer] : first)
        inShare += answer == "2.0";
    ASSERT_GT(inShare, 0) << "no machine in the share: the test shows nothing";

    // The host raises the share to everyone: the signature no longer holds,
    // and every machine takes the release for every machine.
    const fs::path answerFile = exportDir / kAnswer;
    std::string answer = ReadFile(answerFile);
    const std::size_t share = answer.find("\"share\":30");
    ASSERT_NE(share, std::string::npos) << answer;
    answer.replace(share, 10, "\"share\":100");
    std::ofstream(answerFile.string(), std::ios::binary | std::ios::trunc) << answer;
    ASSERT_EQ(HttpProbe::Fetch(base + "/" + kAnswer).body, answer);
    std::vector<int> asked;
    for (const auto& [machine, version] : first)
        if (version == "2.0" || machine % 6 == 0)
            asked.push_back(machine);
    for (const auto& [machine, version] : Update(asked))
        EXPECT_EQ(version, "1.0") << "machine " << machine << " took an edited plan";

    // A halt by publish-release rewrites the served export itself.
    const auto [code, output] = bench.Publish({"--sku", "demo", "--halt", "--signing-key", key});
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("rewrote the export at " + exportDir.string() + ": "), std::string::npos) << output;
    EXPECT_EQ(ReadFile(answerFile).find("\"share\""), std::string::npos) << ReadFile(answerFile);
    for (const auto& [machine, version] : Update(asked))
        EXPECT_EQ(version, "1.0") << "machine " << machine << " after the halt";

    // The share given again, the plan signed anew, and the host answers it.
    const auto [again, againOutput] = bench.Publish({"--sku", "demo", "--rollout", "30", "--signing-key", key});
    ASSERT_EQ(again, 0) << againOutput;
    ExpectShare(Update(asked), 30);
}

TEST_F(StaticHostRolloutEndToEndTest, AScheduleAdvancesOnTheMachinesClockWithNoExport)
{
    const int probes[3] = {MachineIn(0, 100), MachineIn(100, 500), MachineIn(500, 1000)};
    ASSERT_TRUE(probes[0] >= 0 && probes[1] >= 0 && probes[2] >= 0);
    const int stepSeconds = 4;
    Publish("2.0", {"--rollout-schedule", "10,50,100", "--rollout-step", std::to_string(stepSeconds) + "s"});
    ExportAndServe();
    boost::property_tree::ptree record;
    boost::property_tree::read_json((fs::path(bench.releases) / "channels/stable/demo/release.json").string(), record);
    int zone = 0;
    // The signed start is whole seconds: a step may come up to a second early.
    const Poco::Timestamp published =
        Poco::DateTimeParser::parse(record.get<std::string>("published"), zone).timestamp();
    const auto shareAt = [&](const Poco::Timestamp& at) {
        const int64_t steps = ((at - published) / Poco::Timestamp::resolution() + 1) / stepSeconds;
        return steps <= 0 ? 10 : steps == 1 ? 50 : 100;
    };
    const std::string exported = ReadFile(exportDir / kAnswer);

    for (const int step : {1, 2})
    {
        const bool reached = WaitFor(
            [&] {
                const Poco::Timestamp before;
                const std::map<int, std::string> answers = Update({probes[0], probes[1], probes[2]});
                const Poco::Timestamp after;
                // Every answer must fit the share of its time; one that came
                // while a step passed may be either.
                if (shareAt(before - Poco::Timestamp::resolution()) == shareAt(after))
                    ExpectShare(answers, shareAt(after));
                return answers.at(probes[step]) == "2.0" || ::testing::Test::HasFailure();
            },
            std::chrono::seconds(stepSeconds * 2 + 120));
        ASSERT_TRUE(reached) << "the share never reached the machine of step " << step;
        ASSERT_FALSE(HasFailure());
        EXPECT_GE((Poco::Timestamp() - published) / Poco::Timestamp::resolution() + 1, step * stepSeconds)
            << "step " << step << " came early";
    }
    EXPECT_EQ(ReadFile(exportDir / kAnswer), exported) << "nothing exported again";
}
