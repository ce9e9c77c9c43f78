#include "common/CTiming.h"
#include "common/CLog.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace
{
using Korvane::CTiming;
using Korvane::Test::LogCapture;

// The readings the timers of this test see, in 100 ns units.
std::int64_t fakeNow = 0;
std::int64_t FakeClock()
{
    return fakeNow;
}

class CTimingTest : public ::testing::Test
{
protected:
    CTimingTest() { fakeNow = 5000000; }

    LogCapture capture{{"timing"}};
};

TEST_F(CTimingTest, LogsNameElapsedAndUnitOnlyAtInfoToWarning)
{
    for (int level = LOG_DEBUG; level <= LOG_ASSERT; ++level)
    {
        {
            CTiming timing("ProcessProductInfo", level, true, &FakeClock);
            fakeNow += 12340000;
        }
        const auto entries = capture.Entries();
        if (level >= LOG_INFO && level <= LOG_WARNING)
        {
            ASSERT_EQ(entries.size(), 1u) << level;
            EXPECT_EQ(entries[0].level, LogLevelName(level));
            EXPECT_EQ(entries[0].message, "ProcessProductInfo : 1234 ms");
        }
        else
        {
            EXPECT_TRUE(entries.empty()) << level;
        }
        capture.Clear();
    }
}

TEST_F(CTimingTest, ElapsedTruncatesToTheUnit)
{
    struct Case
    {
        bool inMilliseconds;
        std::int64_t ticks;
        std::int64_t elapsed;
        const char* message;
    };
    const Case cases[] = {
        {true, 12349999, 1234, "t : 1234 ms"},
        {true, 9999, 0, "t : 0 ms"},
        {false, 12349, 1234, "t : 1234 micros"},
        {false, 9, 0, "t : 0 micros"},
    };
    for (const Case& c : cases)
    {
        {
            CTiming timing("t", LOG_NOTICE, c.inMilliseconds, &FakeClock);
            fakeNow += c.ticks;
            EXPECT_EQ(timing.Elapsed(), c.elapsed);
            EXPECT_EQ(timing.UnitName(), c.inMilliseconds ? "ms" : "micros");
        }
        EXPECT_EQ(capture.Messages("timing"), std::vector<std::string>{c.message});
        capture.Clear();
    }
}

TEST_F(CTimingTest, ScopeLeftByExceptionStillLogsOnce)
{
    try
    {
        CTiming timing("download", LOG_INFO, true, &FakeClock);
        fakeNow += 20000;
        throw std::runtime_error("transfer failed");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_EQ(capture.Messages("timing"), std::vector<std::string>{"download : 2 ms"});
}

TEST_F(CTimingTest, SystemClockGivesAReading)
{
    {
        CTiming timing("real", LOG_WARNING, false);
    }
    const auto messages = capture.Messages("timing");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(std::regex_match(messages[0], std::regex("real : -?\\d+ micros"))) << messages[0];
}
}
