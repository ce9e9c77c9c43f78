// The running resources-server answers from its id index: publishes and
// rollbacks made while it runs are in the next answer, by SKU and product id.
#include "korvane/AffinityHeader.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/ReleaseBench.h"

#include <gtest/gtest.h>

using namespace Korvane::Test;

// One server process runs through the whole test while records change underneath it, so an index
// that is not refreshed shows as a wrong version in the very next lookup.
TEST(ResourcesQueryTest, APublishOrRollbackWhileTheServerRunsIsInTheNextAnswer)
{
    ReleaseBench bench(TestBinDir());
    const auto server = bench.StartServer();
    ASSERT_FALSE(bench.url.empty());
    // Folds an answer into one string such as "demo=2.1 other=5.0 ", so one comparison checks
    // entries, versions and order. The ids arrive percent-encoded: %3B is the semicolon between
    // them.
    const auto versions = [&](const std::string& ids, const char* affinity = nullptr) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (affinity)
            headers.emplace_back(Korvane::kAffinityHeaderName, affinity);
        const HttpAnswer answer =
            HttpProbe::Fetch(bench.url + "/api/resources/soft/" + ids + "/windows/latest", "GET", headers);
        std::string found;
        for (const auto& entry : ReleaseBench::Entries(answer.body))
            found += entry.get<std::string>("product_sku") + "=" + entry.get<std::string>("version") + " ";
        return found;
    };
    const auto publish = [&](const std::string& sku, const std::string& version, std::vector<std::string> more) {
        const auto installer = bench.dir.WriteFile("in/" + sku + version + "/setup.exe", sku + " " + version);
        more.insert(more.end(), {"--sku", sku, "--version", version, "--installer", installer.string()});
        const auto [code, output] = bench.Publish(more);
        EXPECT_EQ(code, 0) << output;
    };

    // Asked before the first publish, so the server has already answered for these ids once with
    // nothing.
    EXPECT_EQ(versions("demo%3B4711"), "");
    publish("demo", "1.0", {"--product-id", "4711"});
    EXPECT_EQ(versions("demo"), "demo=1.0 ");
    publish("demo", "2.0", {"--product-id", "4711"});
    publish("demo", "3.0", {"--product-id", "4711", "--channel", "beta"});
    // 3.0 went to beta only, so without the header 2.0 stays the answer.
    EXPECT_EQ(versions("4711"), "demo=2.0 ");
    EXPECT_EQ(versions("4711", "beta"), "demo=3.0 ");
    ASSERT_EQ(bench.Publish({"--sku", "demo", "--rollback"}).first, 0);
    EXPECT_EQ(versions("4711%3Bnope"), "demo=1.0 ");
    // 2.1 moves demo from product id 4711 to 815, and other then takes 4711. The old id must lead
    // to other alone.
    publish("demo", "2.1", {"--product-id", "815"});
    publish("other", "5.0", {"--product-id", "4711"});
    EXPECT_EQ(versions("815%3B4711"), "demo=2.1 other=5.0 ");
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0) << server->Output();
}
