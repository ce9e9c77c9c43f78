// The id index over a real releases folder: what a lookup costs in record
// reads, publishes and rollbacks by the real publish-release seen while the
// index lives, unreadable records, and lookups from several threads.
#include "releasefolder/ReleaseFolder.h"
#include "releasefolder/ReleaseIndex.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ReleaseBench.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Korvane::Test;
using Korvane::Releases::ReleaseFolder;
using Korvane::Releases::ReleaseIndex;
using Korvane::Releases::ReleaseRecord;
namespace fs = boost::filesystem;

namespace
{
ReleaseRecord Record(const std::string& sku, const std::string& version, const std::string& productId = "",
                     const std::string& channel = "stable")
{
    ReleaseRecord record;
    record.sku = sku;
    record.productId = productId;
    record.channel = channel;
    record.version = version;
    record.installer = "installers/" + channel + "/" + sku + "/" + version + "-00000000/setup.exe";
    return record;
}

// Written as a hand would, without marking the folder changed.
void WriteByHand(const ReleaseFolder& folder, const std::string& channel, const std::string& sku,
                 const std::string& text)
{
    fs::create_directories(folder.ProductFolder(channel, sku));
    std::ofstream(folder.RecordPath(channel, sku).string(), std::ios::binary | std::ios::trunc) << text;
}

std::string VersionOf(const std::shared_ptr<const ReleaseRecord>& record)
{
    return record ? record->version : "(none)";
}
} // namespace

TEST(ReleaseIndexTest, UnknownIdsCostNoRecordReadsHoweverManyProductsThereAre)
{
    const TempDir dir;
    const ReleaseFolder folder(dir / "releases");
    const int products = 1000;
    for (int i = 0; i < products; ++i)
    {
        char sku[16];
        std::snprintf(sku, sizeof sku, "prod%04d", i);
        WriteByHand(folder, "stable", sku, Record(sku, "1.0", std::to_string(100000 + i)).ToJson());
    }
    std::ostringstream errors;
    ReleaseIndex index(folder, errors, "test");
    EXPECT_EQ(index.RecordsRead(), static_cast<uint64_t>(products));
    EXPECT_EQ(index.FolderReadings(), 1u);

    for (int i = 0; i < 100; ++i)
    {
        // As the server asks with an affinity: the channel first, then the default one.
        EXPECT_EQ(index.Find("beta", "soft", "unknown" + std::to_string(i)), nullptr);
        EXPECT_EQ(index.Find("stable", "soft", "unknown" + std::to_string(i)), nullptr);
    }
    const auto last = index.Find("stable", "soft", std::to_string(100000 + products - 1));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->sku, "prod0999");
    EXPECT_EQ(index.Find("stable", "soft", "prod0000")->productId, "100000");
    EXPECT_EQ(index.Find("stable", "other-type", "prod0000"), nullptr);
    EXPECT_EQ(index.RecordsRead(), static_cast<uint64_t>(products));
    EXPECT_EQ(index.FolderReadings(), 1u);

    // A publish reads the changed record only.
    folder.Store(Record("prod0500", "2.0", "100500"));
    EXPECT_EQ(VersionOf(index.Find("stable", "soft", "100500")), "2.0");
    EXPECT_EQ(index.RecordsRead(), static_cast<uint64_t>(products) + 1);
    EXPECT_EQ(index.FolderReadings(), 2u);
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

TEST(ReleaseIndexTest, PublishesAndRollbacksMadeWhileTheIndexLivesAreSeenByTheNextLookup)
{
    ReleaseBench bench(TestBinDir());
    const auto publish = [&](const std::string& sku, const std::string& version, std::vector<std::string> extra) {
        const fs::path installer =
            bench.dir.WriteFile("in/" + sku + version + "/setup.exe", sku + " " + version + " installer");
        std::vector<std::string> arguments{"--sku", sku, "--installer", installer.string(), "--version", version};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto [code, output] = bench.Publish(arguments);
        ASSERT_EQ(code, 0) << output;
    };
    const ReleaseFolder folder(bench.releases);
    std::ostringstream errors;
    ReleaseIndex index(folder, errors, "test");
    EXPECT_EQ(index.Find("stable", "soft", "demo"), nullptr) << "nothing published yet";

    publish("demo", "1.0", {"--product-id", "4711"});
    publish("demo", "2.0", {"--channel", "beta", "--product-id", "4711"});
    enum class Action
    {
        None,
        Publish,
        Rollback
    };
    struct Step
    {
        const char* what;
        Action action;
        std::vector<std::string> publish; // SKU, version, options
        const char* id;
        const char* stable;
        const char* beta;
    };
    const Step steps[] = {
        {"first publish", Action::None, {}, "4711", "1.0", "2.0"},
        {"a newer release", Action::Publish, {"demo", "1.5", "--product-id", "4711"}, "4711", "1.5", "2.0"},
        {"rollback", Action::Rollback, {}, "4711", "1.0", "2.0"},
        {"a new product id", Action::Publish, {"demo", "1.6", "--product-id", "5000"}, "5000", "1.6", "(none)"},
        {"the old product id is free", Action::None, {}, "4711", "(none)", "2.0"},
        {"a new product", Action::Publish, {"other", "3.0", "--product-id", "4711"}, "4711", "3.0", "2.0"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (step.action == Action::Publish)
            publish(step.publish[0], step.publish[1], {step.publish.begin() + 2, step.publish.end()});
        if (step.action == Action::Rollback)
        {
            const auto [code, output] = bench.Publish({"--sku", "demo", "--rollback"});
            ASSERT_EQ(code, 0) << output;
        }
        EXPECT_EQ(VersionOf(index.Find("stable", "soft", step.id)), step.stable);
        EXPECT_EQ(VersionOf(index.Find("beta", "soft", step.id)), step.beta);
    }
    EXPECT_EQ(VersionOf(index.Find("stable", "soft", "demo")), "1.6");
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

TEST(ReleaseIndexTest, AnUnreadableRecordIsReportedOnceAndHidesNoOtherProduct)
{
    const TempDir dir;
    const ReleaseFolder folder(dir / "releases");
    folder.Store(Record("alpha", "1.0", "11"));
    folder.Store(Record("beta", "1.0", "22"));
    folder.Store(Record("gamma", "1.0", "22")); // the same product id: the first SKU keeps it
    WriteByHand(folder, "stable", "alpha", "{\"sku\": \"alp");
    std::ostringstream errors;
    ReleaseIndex index(folder, errors, "test");

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(index.Find("stable", "soft", "alpha"), nullptr);
        EXPECT_EQ(index.Find("stable", "soft", "11"), nullptr);
        EXPECT_EQ(index.Find("stable", "soft", "22")->sku, "beta");
        EXPECT_EQ(index.Find("stable", "soft", "gamma")->sku, "gamma");
    }
    const std::string line = "test: skipped " + folder.RecordPath("stable", "alpha").string() + ": ";
    EXPECT_EQ(errors.str().rfind(line, 0), 0u) << errors.str();
    EXPECT_EQ(errors.str().find('\n'), errors.str().size() - 1) << "one line: " << errors.str();

    // Mended in place, with no publish to mark it: the record asked for is checked.
    WriteByHand(folder, "stable", "alpha", Record("alpha", "1.1", "11").ToJson());
    EXPECT_EQ(VersionOf(index.Find("stable", "soft", "alpha")), "1.1");
    EXPECT_EQ(VersionOf(index.Find("stable", "soft", "11")), "1.1");
    // Removed by hand: gone at once.
    fs::remove_all(folder.ProductFolder("stable", "beta"));
    EXPECT_EQ(index.Find("stable", "soft", "beta"), nullptr);
    EXPECT_EQ(index.Find("stable", "soft", "22")->sku, "gamma");
}

TEST(ReleaseIndexTest, LookupsFromSeveralThreadsDuringPublishesAlwaysFindARelease)
{
    const TempDir dir;
    const ReleaseFolder folder(dir / "releases");
    for (const char* sku : {"alpha", "beta", "gamma"})
        folder.Store(Record(sku, "1.1", std::string("id-") + sku));
    std::ostringstream errors;
    ReleaseIndex index(folder, errors, "test");

    const int releases = 15;
    std::atomic<int> missing{0};
    std::atomic<int> lookups{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&, t] {
            const std::string ids[] = {"alpha", "id-beta", "gamma", "id-alpha", "nope"};
            for (int i = 0; !done || i < 50; ++i)
            {
                const std::string& id = ids[(i + t) % 5];
                const auto record = index.Find("stable", "soft", id);
                missing += (record == nullptr) != (id == "nope");
                ++lookups;
            }
        });
    for (int n = 2; n <= releases; ++n)
        for (const char* sku : {"alpha", "beta", "gamma"})
            folder.Store(Record(sku, "1." + std::to_string(n), std::string("id-") + sku));
    done = true;
    for (std::thread& asker : askers)
        asker.join();
    EXPECT_EQ(missing, 0) << "of " << lookups << " lookups";
    for (const char* id : {"alpha", "id-beta", "gamma"})
        EXPECT_EQ(VersionOf(index.Find("stable", "soft", id)), "1." + std::to_string(releases));
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

TEST(ReleaseIndexTest, FoldersMadeOrRemovedByHandAfterTheIndexIsReadAreSeenByTheNextLookup)
{
    const TempDir dir;
    const ReleaseFolder folder(dir / "releases");
    folder.Store(Record("alpha", "1.0", "11"));
    std::ostringstream errors;
    ReleaseIndex index(folder, errors, "test");
    EXPECT_EQ(VersionOf(index.Find("stable", "soft", "11")), "1.0");

    // A channel that did not exist when the index was read, then a second
    // product in it: neither marks the folder changed.
    WriteByHand(folder, "beta", "alpha", Record("alpha", "2.0", "11", "beta").ToJson());
    EXPECT_EQ(VersionOf(index.Find("beta", "soft", "11")), "2.0");
    WriteByHand(folder, "beta", "delta", Record("delta", "4.0", "44", "beta").ToJson());
    EXPECT_EQ(VersionOf(index.Find("beta", "soft", "44")), "4.0");

    // The whole channels folder replaced.
    fs::remove_all(folder.Root() / "channels");
    EXPECT_EQ(index.Find("stable", "soft", "11"), nullptr);
    EXPECT_EQ(index.Find("beta", "soft", "44"), nullptr);
    WriteByHand(folder, "stable", "gamma", Record("gamma", "3.0", "33").ToJson());
    EXPECT_EQ(VersionOf(index.Find("stable", "soft", "33")), "3.0");
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}
