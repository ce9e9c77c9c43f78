// publish-release keeps the last export of a releases folder in step: every
// later change rewrites it and says so; a rewrite it cannot make is said, and
// the change itself stands.
#include "tests/support/BuildPaths.h"
#include "tests/support/ReleaseBench.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

class ExportMemoryTest : public ::testing::Test
{
protected:
    std::pair<int, std::string> Publish(const std::string& version)
    {
        const fs::path installer = bench.dir.WriteFile("in/" + version + "/setup.exe", "release " + version);
        return bench.Publish({"--sku", "demo", "--installer", installer.string(), "--version", version});
    }

    // The version of the answer file at path under the export.
    std::string Exported(const std::string& path = "api/resources/soft/demo/windows/latest") const
    {
        return ReleaseBench::Entries(ReadFile(exportDir / path)).at(0).get<std::string>("version");
    }

    std::string Current() const
    {
        boost::property_tree::ptree record;
        boost::property_tree::read_json((fs::path(bench.releases) / "channels/stable/demo/release.json").string(),
                                        record);
        return record.get<std::string>("version");
    }

    ReleaseBench bench{TestBinDir()};
    fs::path exportDir = bench.dir / "export";
};

TEST_F(ExportMemoryTest, EveryChangeRewritesTheRememberedExportAndSaysSo)
{
    auto [code, output] = Publish("1.0");
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(output.find("rewrote"), std::string::npos) << "no export yet: " << output;
    std::tie(code, output) = bench.Publish({"--export", exportDir.string()});
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("every later change rewrites it"), std::string::npos) << output;

    const std::string said = "rewrote the export at " + exportDir.string() + ": 1 answers";
    std::tie(code, output) = Publish("2.0");
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find(said), std::string::npos) << output;
    EXPECT_EQ(Exported(), "2.0");
    EXPECT_EQ(Exported("answers/stable/api/resources/soft/demo/windows/latest"), "2.0");

    std::tie(code, output) = bench.Publish({"--sku", "demo", "--rollback"});
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find(said), std::string::npos) << output;
    EXPECT_EQ(Exported(), "1.0");
}

TEST_F(ExportMemoryTest, ARewriteThatCannotBeMadeIsSaidAndTheChangeStands)
{
    ASSERT_EQ(Publish("1.0").first, 0);
    ASSERT_EQ(bench.Publish({"--export", exportDir.string()}).first, 0);

    // The export's place taken by a folder that is no export: left alone.
    fs::remove(exportDir);
    const fs::path foreign = bench.dir.WriteFile("export/keep.txt", "not ours");
    auto [code, output] = Publish("2.0");
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("publish-release: cannot rewrite the export at " + exportDir.string()), std::string::npos)
        << output;
    EXPECT_NE(output.find("run --export again"), std::string::npos) << output;
    EXPECT_EQ(Current(), "2.0");
    EXPECT_EQ(ReadFile(foreign), "not ours");

    // A memory that does not read.
    const std::string elsewhere = (bench.dir / "elsewhere").string();
    for (const std::string& text : {std::string(), std::string("{"), std::string("[]"), std::string("{\"folder\":\"\"}"),
                                   "{\"folder\":\"" + elsewhere + "\"}"})
    {
        bench.dir.WriteFile("releases/export.json", text);
        std::tie(code, output) = bench.Publish({"--sku", "demo", "--rollout", "100"});
        EXPECT_EQ(code, 1) << text << ": " << output;
        EXPECT_NE(output.find("publish-release: cannot rewrite the export"), std::string::npos) << output;
    }
    EXPECT_FALSE(fs::exists(elsewhere));

    // --export again sets it right.
    fs::remove_all(exportDir);
    ASSERT_EQ(bench.Publish({"--export", exportDir.string()}).first, 0);
    std::tie(code, output) = Publish("3.0");
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(Exported(), "3.0");
}
