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
#include "tests/support/CapturedChildProcess.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbSession.h"
#include "updatemanager/src/report/RolloutBucket.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <unistd.h>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

namespace
{
const std::string kUpdater = TestBinDir() + "/updater";
constexpr int kMachines = 200;
// Updaters running at once: enough to keep two cores busy while others wait
// for their installers.
constexpr std::size_t kAtOnce = 8;

} // namespace

class RolloutEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = XvfbSession::UpdaterUnavailable(kUpdater); !why.empty())
            GTEST_SKIP() << why;
        if (!fs::is_regular_file("/etc/machine-id"))
            GTEST_SKIP() << "this system has no /etc/machine-id to cover";
        unshare = MountNamespaceWords();
        if (unshare.empty())
            GTEST_SKIP() << "this process may not make a mount namespace (unshare --mount)";
        display = std::make_unique<XvfbSession>();

        for (int machine = 0; machine < kMachines; ++machine)
        {
            const std::string identifier = ReleaseBench::Md5("machine " + std::to_string(machine));
            bench.dir.WriteFile("machines/" + std::to_string(machine) + "/machine-id", identifier + "\n");
            fs::create_directories(Home(machine) / "Downloads");
            buckets.push_back(Korvane::UpdateManager::RolloutBucket::Derive(identifier, "demo"));
        }
        Publish("1.0", {"--platform-min", "999"});
        server = bench.StartServer();
    }

    fs::path Machine(int machine) const { return bench.dir / "machines" / std::to_string(machine); }
    fs::path Home(int machine) const { return Machine(machine) / "home"; }

    void Publish(const std::string& version, std::vector<std::string> extra = {})
    {
        const fs::path installer = bench.dir / "in" / version / "demo-setup.sh";
        WriteShellScript(installer, "[ \"$1\" = /VERYSILENT ] || exit 3\nprintf " + version +
                                   " > \"$KORVANE_TEST_INSTALLED\"\n");
        std::vector<std::string> words{"--sku", "demo", "--installer", installer.string(), "--version", version};
        words.insert(words.end(), extra.begin(), extra.end());
        const auto [code, output] = bench.Publish(words);
        ASSERT_EQ(code, 0) << output;
    }

    // Runs the updater once on each machine, kAtOnce at a time; what each
    // was answered: the version it installed, or "1.0" when it ended at once.
    std::map<int, std::string> Update(const std::vector<int>& machines)
    {
        struct Running
        {
            int machine;
            std::unique_ptr<CapturedChildProcess> process;
            std::chrono::steady_clock::time_point started;
        };
        std::vector<Running> running;
        std::map<int, std::string> answers;
        std::size_t next = 0;
        while (next < machines.size() || !running.empty())
        {
            while (next < machines.size() && running.size() < kAtOnce)
            {
                const int machine = machines[next++];
                fs::remove(Machine(machine) / "installed");
                running.push_back({machine, Start(machine), std::chrono::steady_clock::now()});
            }
            for (auto it = running.begin(); it != running.end();)
            {
                // Generous: a sanitizer build on a busy machine is slow; a stuck updater fails the test.
                const bool late = std::chrono::steady_clock::now() - it->started > std::chrono::seconds(120);
                if (it->process->Running() && !late)
                {
                    ++it;
                    continue;
                }
                if (late)
                    it->process->Signal(SIGKILL);
                const int code = it->process->Wait();
                const fs::path installed = Machine(it->machine) / "installed";
                std::string answer = code == 1 && !fs::exists(installed) ? "1.0"
                                     : code == 0 && fs::exists(installed) ? ReadFile(installed)
                                                                          : "failed";
                if (answer == "failed")
                    ADD_FAILURE() << "machine " << it->machine << ": exit code " << code << "\n"
                                  << it->process->Output();
                answers[it->machine] = answer;
                it = running.erase(it);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return answers;
    }

    std::unique_ptr<CapturedChildProcess> Start(int machine) const
    {
        std::vector<std::string> words = unshare;
        // The machine's identifier over /etc/machine-id, then the updater in
        // place of the shell.
        const std::vector<std::string> rest{"sh",
                                            "-c",
                                            "mount --bind \"$1\" /etc/machine-id || exit 125; shift; exec \"$@\"",
                                            "sh",
                                            (Machine(machine) / "machine-id").string(),
                                            kUpdater,
                                            "--product-sku",
                                            "demo",
                                            "--server",
                                            bench.url,
                                            "--",
                                            "/bin/true"};
        words.insert(words.end(), rest.begin(), rest.end());
        return std::make_unique<CapturedChildProcess>(
            "/usr/bin/unshare", words,
            std::map<std::string, std::string>{
                {"DISPLAY", display->Display()},
                // Leaks are the business of the updater's own suites; 200 checks would cost more than the test.
                {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"},
                {"HOME", Home(machine).string()},
                {"XDG_CONFIG_HOME", (Home(machine) / ".config").string()},
                {"KORVANE_TEST_INSTALLED", (Machine(machine) / "installed").string()}});
    }

    std::vector<int> AllMachines() const
    {
        std::vector<int> all;
        for (int machine = 0; machine < kMachines; ++machine)
            all.push_back(machine);
        return all;
    }

    // What each machine must be answered at a share: version inside it, 1.0 outside.
    void ExpectShare(const std::map<int, std::string>& answers, int percent, const std::string& version)
    {
        for (const auto& [machine, answer] : answers)
            EXPECT_EQ(answer, buckets[machine] < percent * 10 ? version : "1.0")
                << "machine " << machine << ", bucket " << buckets[machine] << ", at " << percent << " %";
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
    std::unique_ptr<XvfbSession> display;
    std::vector<std::string> unshare;
    std::vector<int> buckets;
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
        const int step = buckets[machine] < 100 ? 0 : buckets[machine] < 500 ? 1 : 2;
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
