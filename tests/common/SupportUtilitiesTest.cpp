#include "common/CException.h"
#include "common/stlutils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
TEST(CExceptionTest, TextNamesTheRaisingFileAndLine)
{
    int line = 0;
    try
    {
        line = __LINE__ + 1;
        KORVANE_THROW("Scanner file not readable");
    }
    catch (const std::exception& caught)
    {
        const std::string expected =
            std::string("Scanner file not readable(") + __FILE__ + "::Line " + std::to_string(line) + ")";
        EXPECT_EQ(caught.what(), expected);

        // Copies keep the text.
        const Korvane::CException& original = dynamic_cast<const Korvane::CException&>(caught);
        const Korvane::CException copy = original;
        EXPECT_EQ(std::string(copy.what()), expected);
        return;
    }
    FAIL() << "nothing was raised";
}

TEST(StlutilsJoinTest, JoinsWithSeparatorBetweenElements)
{
    struct Case
    {
        std::vector<std::string> texts;
        std::string separator;
        std::string joined;
    };
    const Case cases[] = {
        {{}, ";", ""},
        {{"a"}, ";", "a"},
        {{"a", "b", "c"}, ";", "a;b;c"},
        {{"", ""}, ";", ";"},
        {{"12", "345"}, ", ", "12, 345"},
        {{"x", "y"}, "", "xy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stlutils::join(c.texts.begin(), c.texts.end(), c.separator), c.joined);
}

TEST(StlutilsJoinTest, InvertedRangeIsRejected)
{
    const std::vector<std::string> texts{"a", "b"};
    try
    {
        stlutils::join(texts.end(), texts.begin(), ";");
        FAIL() << "nothing was raised";
    }
    catch (const std::invalid_argument& caught)
    {
        EXPECT_STREQ(caught.what(), "stlutils::join : end must be reachable from begin");
    }
}
}
