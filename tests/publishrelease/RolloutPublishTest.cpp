// publish-release's rollout words, the real binary on a real releases folder:
// what the record keeps, what is refused with nothing written, and which
// release machines outside a share keep when releases follow each other.
#include "tests/support/BuildPaths.h"
#include "tests/support/ReleaseBench.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

using namespace Korvane::Test;
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

class RolloutPublishTest : public ::testing::Test
{
protected:
    std::pair<int, std::string> Publish(const std::string& version, std::vector<std::string> extra = {})
    {
        const fs::path installer = bench.dir.WriteFile("in/" + version + "/setup.exe", "release " + version);
        std::vector<std::string> arguments{"--sku", "demo", "--installer", installer.string(), "--version", version};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return bench.Publish(arguments);
    }

    std::pair<int, std::string> Change(std::vector<std::string> words)
    {
        words.insert(words.begin(), {"--sku", "demo"});
        return bench.Publish(words);
    }

    fs::path Record() const { return fs::path(bench.releases) / "channels" / "stable" / "demo" / "release.json"; }

    pt::ptree ReadRecord() const
    {
        pt::ptree tree;
        pt::read_json(Record().string(), tree);
        return tree;
    }

    // The installer folders kept for the product.
    std::size_t InstallerFolders() const
    {
        const fs::path folder = fs::path(bench.releases) / "installers" / "stable" / "demo";
        if (!fs::exists(folder))
            return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    ReleaseBench bench{TestBinDir()};
};

TEST_F(RolloutPublishTest, BadRolloutValuesAreRefusedNamingTheOptionAndNothingIsWritten)
{
    ASSERT_EQ(Publish("1.0").first, 0);
    ASSERT_EQ(Publish("2.0", {"--rollout", "10"}).first, 0);
    const std::string before = ReadFile(Record());
    const struct
    {
        bool publish; // with a new installer, else a change of the current release
        std::vector<std::string> words;
        const char* named;
    } cases[] = {
        {true, {"--rollout", "0"}, "--rollout"},
        {true, {"--rollout", "101"}, "--rollout"},
        {true, {"--rollout", "ten"}, "--rollout"},
        {true, {"--rollout-schedule", "", "--rollout-step", "1h"}, "--rollout-schedule"},
        {true, {"--rollout-schedule", "50,10,100", "--rollout-step", "1h"}, "--rollout-schedule"},
        {true, {"--rollout-schedule", "1,10", "--rollout-step", "0s"}, "--rollout-step"},
        {true, {"--rollout-schedule", "1,10"}, "--rollout-step"},
        {true, {"--rollout-step", "1h"}, "--rollout-schedule"},
        {true, {"--rollout", "10", "--rollout-schedule", "1,10", "--rollout-step", "1h"}, "--rollout-schedule"},
        {true, {"--halt"}, "--halt"},
        {false, {"--rollout", "-1"}, "--rollout"},
        {false, {"--rollout-schedule", "1,1,2", "--rollout-step", "1h"}, "--rollout-schedule"},
        {false, {"--rollout-schedule", "1,10", "--rollout-step", "-1h"}, "--rollout-step"},
        {false, {"--rollout-schedule", "1,10", "--rollout-step", "soon"}, "--rollout-step"},
        {false, {"--halt", "--rollout", "50"}, "--halt"},
        {false, {"--reason", "why"}, "--reason"},
        {false, {"--rollout", "20", "--version", "9.0"}, "--version"},
        {false, {"--rollout", "20", "--replace"}, "--replace"},
        {false, {"--rollout", "20", "--rollback"}, "--rollback"},
    };
    for (const auto& c : cases)
    {
        const auto [code, output] = c.publish ? Publish("3.0", c.words) : Change(c.words);
        EXPECT_NE(code, 0) << output;
        EXPECT_NE(output.find(c.named), std::string::npos) << output;
        EXPECT_EQ(ReadFile(Record()), before) << output;
        EXPECT_EQ(InstallerFolders(), 2u) << output;
    }
}

TEST_F(RolloutPublishTest, APartialRolloutNeedsThePreviousReleaseToServeEveryoneElse)
{
    // The first release has nobody else to serve.
    const auto [first, firstOutput] = Publish("1.0", {"--rollout", "10"});
    EXPECT_NE(first, 0);
    EXPECT_NE(firstOutput.find("previous release"), std::string::npos) << firstOutput;
    EXPECT_FALSE(fs::exists(Record()));
    EXPECT_EQ(InstallerFolders(), 0u);

    ASSERT_EQ(Publish("1.0").first, 0);
    for (const std::vector<std::string>& words : {std::vector<std::string>{"--rollout", "10"}, {"--halt"}})
    {
        const auto [code, output] = Change(words);
        EXPECT_NE(code, 0) << output;
        EXPECT_FALSE(ReadRecord().get_child_optional("rollout")) << output;
        if (words.front() == "--halt")
        {
            EXPECT_NE(output.find("nothing to halt: demo 1.0 on stable is given to everyone"), std::string::npos)
                << output;
            EXPECT_EQ(output.find("--rollout 100"), std::string::npos) << output;
        }
    }

    // The previous installer gone from the folder: refused too.
    ASSERT_EQ(Publish("2.0").first, 0);
    const std::string previous = ReadRecord().get<std::string>("previous.installer");
    fs::remove(fs::path(bench.releases) / previous);
    const auto [missing, missingOutput] = Publish("3.0", {"--rollout", "10"});
    // 2.0 went to everyone, so it is what 3.0's outsiders get: that works.
    EXPECT_EQ(missing, 0) << missingOutput;
    const auto [halt, haltOutput] = Change({"--halt"});
    EXPECT_EQ(halt, 0) << haltOutput;
    fs::remove(fs::path(bench.releases) / ReadRecord().get<std::string>("previous.installer"));
    const std::string halted = ReadFile(Record());
    const auto [again, againOutput] = Change({"--rollout", "20"});
    EXPECT_NE(again, 0);
    EXPECT_NE(againOutput.find("missing"), std::string::npos) << againOutput;
    EXPECT_EQ(ReadFile(Record()), halted);
}

TEST_F(RolloutPublishTest, HaltKeepsItsReasonARolloutResumesAndAReleaseAfterAPartialOneKeepsTheOneEveryoneHad)
{
    ASSERT_EQ(Publish("1.0").first, 0);
    ASSERT_EQ(Publish("2.0", {"--rollout-schedule", "1,10,50,100", "--rollout-step", "24h"}).first, 0);
    pt::ptree record = ReadRecord();
    EXPECT_EQ(record.get<int>("rollout.step_seconds"), 86400);
    EXPECT_EQ(record.get_child("rollout.schedule").size(), 4u);

    const auto [halt, haltOutput] = Change({"--halt", "--reason", "crashes on start"});
    ASSERT_EQ(halt, 0) << haltOutput;
    EXPECT_NE(haltOutput.find("everyone gets 1.0"), std::string::npos) << haltOutput;
    record = ReadRecord();
    EXPECT_EQ(record.get<std::string>("rollout.halted.reason"), "crashes on start");
    EXPECT_FALSE(record.get<std::string>("rollout.halted.at").empty());
    EXPECT_FALSE(record.get_child_optional("rollout.schedule")) << "a halt ends the schedule";
    EXPECT_EQ(record.get<int>("rollout.halted.share"), 1) << "the share whose machines may still report";
    EXPECT_EQ(record.get<std::string>("version"), "2.0");

    // A second halt keeps the first one's reason and time, and writes nothing.
    const std::string halted = ReadFile(Record());
    const auto [second, secondOutput] = Change({"--halt", "--reason", "another reason"});
    EXPECT_EQ(second, 0) << secondOutput;
    EXPECT_NE(secondOutput.find("demo 2.0 on stable: already halted since " +
                                record.get<std::string>("rollout.halted.at") + ": crashes on start"),
              std::string::npos)
        << secondOutput;
    EXPECT_EQ(ReadFile(Record()), halted);

    ASSERT_EQ(Change({"--rollout", "5"}).first, 0);
    EXPECT_EQ(ReadRecord().get<int>("rollout.percent"), 5);
    EXPECT_FALSE(ReadRecord().get_child_optional("rollout.halted"));

    // 2.0 reached 5 %: the fix 3.0 at 10 % leaves everyone else on 1.0, and
    // 2.0's installer goes (without patches, which keep it as a source).
    ASSERT_EQ(Publish("3.0", {"--rollout", "10", "--patches-from", "0"}).first, 0);
    record = ReadRecord();
    EXPECT_EQ(record.get<std::string>("previous.version"), "1.0");
    EXPECT_FALSE(record.get_child_optional("previous.rollout"));
    EXPECT_EQ(InstallerFolders(), 2u);

    // At 100 % it becomes what the next release's outsiders get.
    ASSERT_EQ(Change({"--rollout", "100"}).first, 0);
    EXPECT_FALSE(ReadRecord().get_child_optional("rollout")) << "everyone: the record as before rollouts";
    ASSERT_EQ(Publish("4.0", {"--rollout", "1"}).first, 0);
    EXPECT_EQ(ReadRecord().get<std::string>("previous.version"), "3.0");

    // A rollback gives everyone the previous release.
    ASSERT_EQ(bench.Publish({"--sku", "demo", "--rollback"}).first, 0);
    record = ReadRecord();
    EXPECT_EQ(record.get<std::string>("version"), "3.0");
    EXPECT_FALSE(record.get_child_optional("rollout"));
}

TEST_F(RolloutPublishTest, AFixedShareOverAScheduleSaysItReplacesItWithTheShareBeforeAndAfter)
{
    ASSERT_EQ(Publish("1.0").first, 0);
    ASSERT_EQ(Publish("2.0", {"--rollout-schedule", "1,10,50,100", "--rollout-step", "24h"}).first, 0);
    const auto [code, output] = Change({"--rollout", "20"});
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("demo 2.0 on stable: --rollout 20 replaces the schedule 1,10,50,100 every 86400s: the "
                          "share goes from 1 to 20 percent"),
              std::string::npos)
        << output;
    EXPECT_EQ(ReadRecord().get<int>("rollout.percent"), 20);
    EXPECT_FALSE(ReadRecord().get_child_optional("rollout.schedule"));
    // A fixed share over a fixed one is said as before.
    const auto [again, againOutput] = Change({"--rollout", "30"});
    ASSERT_EQ(again, 0) << againOutput;
    EXPECT_NE(againOutput.find("demo 2.0 on stable: rolled out to 30 percent"), std::string::npos) << againOutput;
}
