// The machine's pseudonym: fixed by the identifier and the SKU alone, apart
// from the bucket, and the same in every build (vectors worked out with
// printf 'ID\x01SKU' | sha256sum).
#include "updatemanager/src/report/MachinePseudonym.h"
#include "updatemanager/src/report/RolloutBucket.h"

#include <gtest/gtest.h>

#include <set>

using Korvane::UpdateManager::MachinePseudonym;
using Korvane::UpdateManager::RolloutBucket;

TEST(MachinePseudonymTest, KnownIdentifiersAndSkusGiveTheirPseudonyms)
{
    const struct
    {
        const char* identifier;
        const char* sku;
        const char* pseudonym;
    } cases[] = {{"3d1219c7c4c5404aaa1f6d2a48adfda4", "demo", "b0e14d21d9c131ea"},
                 {"3d1219c7c4c5404aaa1f6d2a48adfda4", "other", "a82e9af932b0f20b"},
                 {"a", "b", "82d34c7d68cf2821"}};
    for (const auto& c : cases)
        EXPECT_EQ(MachinePseudonym::Derive(c.identifier, c.sku), c.pseudonym) << c.identifier << " " << c.sku;
}

TEST(MachinePseudonymTest, MachinesOfOneBucketStillHaveTheirOwnPseudonyms)
{
    // The pseudonym is not the bucket's hash: machines sharing a bucket differ.
    std::set<std::string> pseudonyms;
    int inBucket = 0;
    for (int i = 0; inBucket < 20; ++i)
    {
        const std::string identifier = "machine " + std::to_string(i);
        if (RolloutBucket::Derive(identifier, "demo") != 7)
            continue;
        ++inBucket;
        pseudonyms.insert(MachinePseudonym::Derive(identifier, "demo"));
    }
    EXPECT_EQ(pseudonyms.size(), 20u);
}
