// The answer's "patches" as the updater reads them: usable items are taken,
// any item with a member missing or unreadable is left out, and an entry
// without the member (an older server) offers none.
#include "updatemanager/src/delta/OfferedPatch.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <sstream>

using Korvane::UpdateManager::OfferedPatch;

namespace
{
const std::string Source(64, 'a');
const std::string Md5(32, 'b');

std::vector<OfferedPatch> Read(const std::string& json)
{
    boost::property_tree::ptree entry;
    std::istringstream in(json);
    boost::property_tree::read_json(in, entry);
    return OfferedPatch::ListFrom(entry);
}

std::string Item(const std::string& source, const std::string& link, const std::string& size, const std::string& md5)
{
    return "{\"source_sha256\":\"" + source + "\",\"permalink\":\"" + link + "\",\"size\":" + size +
           ",\"checksum\":\"" + md5 + "\"}";
}
} // namespace

TEST(OfferedPatch, OnlyWholeReadableItemsAreOffered)
{
    EXPECT_TRUE(Read("{\"version\":\"2.0\"}").empty());
    EXPECT_TRUE(Read("{\"patches\":\"none\"}").empty());
    const struct
    {
        const char* name;
        std::string item;
        bool offered;
    } cases[] = {
        {"usable", Item(Source, "http://h/p.zst", "1234", Md5), true},
        {"size as text", Item(Source, "http://h/p.zst", "\"1234\"", Md5), true},
        {"no link", Item(Source, "", "1234", Md5), false},
        {"size zero", Item(Source, "http://h/p.zst", "0", Md5), false},
        {"size negative", Item(Source, "http://h/p.zst", "-5", Md5), false},
        {"size not a number", Item(Source, "http://h/p.zst", "\"12k\"", Md5), false},
        {"source too short", Item(Source.substr(1), "http://h/p.zst", "1234", Md5), false},
        {"source upper case", Item(std::string(64, 'A'), "http://h/p.zst", "1234", Md5), false},
        {"checksum not hex", Item(Source, "http://h/p.zst", "1234", std::string(32, 'z')), false},
        {"not an object", "\"text\"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<OfferedPatch> patches = Read("{\"patches\":[" + c.item + "]}");
        ASSERT_EQ(patches.size(), c.offered ? 1u : 0u);
        if (c.offered)
        {
            EXPECT_EQ(patches[0].sourceSha256, Source);
            EXPECT_EQ(patches[0].url, "http://h/p.zst");
            EXPECT_EQ(patches[0].size, 1234u);
            EXPECT_EQ(patches[0].checksum, Md5);
        }
    }
    // A bad item hides no good one.
    EXPECT_EQ(Read("{\"patches\":[" + Item(Source, "", "1", Md5) + "," + Item(Source, "http://h/p.zst", "1234", Md5) +
                   "]}")
                  .size(),
              1u);
}
