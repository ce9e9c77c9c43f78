// A staged rollout end to end with the real binaries: publish-release,
// resources-server and the real updater, run as 200 machines at once. Each
// machine is the updater in a mount namespace of its own whose
// /etc/machine-id is a file of the machine's, so the product reads it as it
// would on any machine. The bucket each machine must have is worked out here
// from its identifier, so every machine's answer is known exactly.
//
// Release 1.0 names a Windows no machine has (platform-min 999): a machine
// answered 1.0 ends at once with exit code 1, nothing downloaded, which keeps
// 200 machines cheap. A machine answered a later release installs it; its
// installer writes the version into the machine's own file.
#include "tests/support/BuildPaths.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/UpdaterMachines.h"
#include "tests/support/WaitFor.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>

#include <gtest/gtest.h>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

namespace
{
const std::string kUpdater = TestBinDir() + "/updater";
constexpr int kMachines = 200;
} // namespace

class RolloutEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = UpdaterMachines::Unavailable(kUpdater); !why.empty())
            GTEST_SKIP() << why;
        machines = std::make_unique<UpdaterMachines>(bench.dir / "machines", kMachines, "demo", kUpdater);
        Publish("1.0", {"--platform-min", "999"});
        server = bench.StartServer();
    }

    void Publish(const std::string& version, const std::vector<std::string>& extra = {})
    {
        const auto [code, output] = machines->Publish(bench, version, extra);
        ASSERT_EQ(code, 0) << output;
    }

    std::map<int, std::string> Update(const std::vector<int>& which) { return machines->Update(which, bench.url); }
    std::vector<int> AllMachines() const { return machines->All(); }

    void ExpectShare(const std::map<int, std::string>& answers, int percent, const std::string& version)
    {
        machines->ExpectShare(answers, percent, version);
    }

    static int Count(const std::map<int, std::string>& answers, const std::string& version)
    {
        int count = 0;
        for (const auto& [machine, answer] : answers)
            count += answer == version ? 1 : 0;
        return count;
    }

    Poco::Timestamp PublishTime() const
    {
        boost::property_tree::ptree record;
        boost::property_tree::read_json(
            (fs::path(bench.releases) / "channels" / "stable" / "demo" / "release.json").string(), record);
        return Poco::DateTimeParser::parse(record.get<std::string>("published"), zone).timestamp();
    }

    ReleaseBench bench{TestBinDir()};
    std::unique_ptr<UpdaterMachines> machines;
    std::unique_ptr<CapturedChildProcess> server;
    mutable int zone = 0;
};

TEST_F(RolloutEndToEndTest, AShareOfMachinesGetsTheReleaseKeepsItAsItGrowsAndAHaltTakesEveryoneBack)
{
    Publish("2.0", {"--rollout", "10"});
    const std::map<int, std::string> first = Update(AllMachines());
    ExpectShare(first, 10, "2.0");
    EXPECT_NEAR(Count(first, "2.0"), kMachines / 10, 12) << "about 10 %";
    EXPECT_EQ(Update(AllMachines()), first) << "the same answer on every run";

    bench.Change("demo", {"--rollout", "50"});
    const std::map<int, std::string> half = Update(AllMachines());
    ExpectShare(half, 50, "2.0");
    EXPECT_NEAR(Count(half, "2.0"), kMachines / 2, 30);
    for (const auto& [machine, answer] : first)
        if (answer == "2.0")
        {
            EXPECT_EQ(half.at(machine), "2.0") << "machine " << machine << " swung back";
        }

    // Those with 2.0 installed are given 1.0 again, and so are the others
    // (every fifth of them asked, as their answer stays the same).
    bench.Change("demo", {"--halt"});
    std::vector<int> asked;
    for (const auto& [machine, answer] : half)
        if (answer == "2.0" || machine % 5 == 0)
            asked.push_back(machine);
    EXPECT_EQ(Count(Update(asked), "1.0"), static_cast<int>(asked.size()));
}

TEST_F(RolloutEndToEndTest, AScheduleRaisesTheShareOnTimeAsTheAnswersShow)
{
    // Three machines, one of each step's new buckets: below 100, below 500, the rest.
    int probes[3] = {-1, -1, -1};
    for (int machine = 0; machine < kMachines; ++machine)
    {
        const int step = machines->Bucket(machine) < 100 ? 0 : machines->Bucket(machine) < 500 ? 1 : 2;
        if (probes[step] < 0)
            probes[step] = machine;
    }
    ASSERT_TRUE(probes[0] >= 0 && probes[1] >= 0 && probes[2] >= 0);
    const int stepSeconds = 4;
    Publish("2.0", {"--rollout-schedule", "10,50,100", "--rollout-step", std::to_string(stepSeconds) + "s"});
    const Poco::Timestamp published = PublishTime();
    const auto shareAt = [&](const Poco::Timestamp& at) {
        const int64_t steps = (at - published) / Poco::Timestamp::resolution() / stepSeconds;
        return steps <= 0 ? 10 : steps == 1 ? 50 : 100;
    };

    // Each probe is asked again and again until the schedule has reached it.
    // Every answer must fit the share of its time; one that came while a
    // step passed may be either.
    for (const int step : {1, 2})
    {
        const bool reached = WaitFor(
            [&] {
                const Poco::Timestamp before;
                const std::map<int, std::string> answers = Update({probes[0], probes[1], probes[2]});
                const Poco::Timestamp after;
                if (shareAt(before) == shareAt(after))
                    ExpectShare(answers, shareAt(before), "2.0");
                return answers.at(probes[step]) == "2.0" || ::testing::Test::HasFailure();
            },
            std::chrono::seconds(stepSeconds * 2 + 120));
        ASSERT_TRUE(reached) << "the share never reached the machine of step " << step;
        ASSERT_FALSE(HasFailure());
        EXPECT_GE((Poco::Timestamp() - published) / Poco::Timestamp::resolution(), step * stepSeconds)
            << "step " << step << " came early";
    }
}
