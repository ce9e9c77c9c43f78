// The rollout bucket: fixed by the identifier and the SKU alone, spread over
// 0-999, and the same in every build (vectors worked out with sha256sum).
#include "updatemanager/src/report/RolloutBucket.h"

#include <gtest/gtest.h>

#include <set>

using Korvane::UpdateManager::RolloutBucket;

TEST(RolloutBucketTest, KnownIdentifiersAndSkusGiveTheirBuckets)
{
    const struct
    {
        const char* identifier;
        const char* sku;
        int bucket;
    } cases[] = {{"3d1219c7c4c5404aaa1f6d2a48adfda4", "demo", 14},
                 {"3d1219c7c4c5404aaa1f6d2a48adfda4", "other", 590},
                 {"{6F1B2C3D-0000-4000-8000-123456789ABC}", "demo", 981},
                 {"a", "b", 387}};
    for (const auto& c : cases)
        EXPECT_EQ(RolloutBucket::Derive(c.identifier, c.sku), c.bucket) << c.identifier << " " << c.sku;
}

TEST(RolloutBucketTest, BucketsSpreadOverTheWholeRangeAndProductsAreUnrelated)
{
    // 2000 machines: every tenth of the range is reached about equally, and a
    // machine's bucket for one product says nothing of its bucket for another.
    int tenths[10] = {};
    int sameTenth = 0;
    std::set<int> seen;
    for (int machine = 0; machine < 2000; ++machine)
    {
        const std::string identifier = "machine-" + std::to_string(machine);
        const int bucket = RolloutBucket::Derive(identifier, "demo");
        ASSERT_GE(bucket, 0);
        ASSERT_LT(bucket, 1000);
        seen.insert(bucket);
        ++tenths[bucket / 100];
        sameTenth += bucket / 100 == RolloutBucket::Derive(identifier, "other") / 100 ? 1 : 0;
    }
    for (const int count : tenths)
        EXPECT_NEAR(count, 200, 60);
    EXPECT_NEAR(sameTenth, 200, 60);
    EXPECT_GT(seen.size(), 800u);
}
