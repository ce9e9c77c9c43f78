// The display check and the termination request, as the updater's entry uses them.

#include "common/platform/Display.h"
#include "common/platform/TerminationSignal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

using namespace Korvane::Platform;

namespace
{
class ScopedDisplay
{
public:
    explicit ScopedDisplay(const char* value)
    {
        if (const char* old = std::getenv("DISPLAY"))
            saved = old;
        value ? ::setenv("DISPLAY", value, 1) : ::unsetenv("DISPLAY");
    }
    ~ScopedDisplay() { saved ? ::setenv("DISPLAY", saved->c_str(), 1) : ::unsetenv("DISPLAY"); }

private:
    std::optional<std::string> saved;
};

TEST(DisplayTest, NoDisplayIsReportedWithItsReason)
{
    struct Case
    {
        const char* display;
        std::string reason;
    };
    for (const Case& c : {Case{nullptr, "DISPLAY is not set"}, Case{"", "DISPLAY is not set"},
                          Case{":4711", "cannot open display \":4711\""}})
    {
        ScopedDisplay display(c.display);
        std::string reason = "stale";
        EXPECT_FALSE(DisplayAvailable(reason)) << (c.display ? c.display : "(unset)");
        EXPECT_EQ(reason, c.reason);
    }
}

TEST(TerminationSignalTest, SigtermIsRecordedOnceAndTheProcessGoesOn)
{
    CatchTerminationRequests();
    EXPECT_FALSE(TakeTerminationRequest());
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(TakeTerminationRequest());
    EXPECT_FALSE(TakeTerminationRequest());

    // Two signals before the program looks are one request.
    std::raise(SIGTERM);
    std::raise(SIGTERM);
    EXPECT_TRUE(TakeTerminationRequest());
    EXPECT_FALSE(TakeTerminationRequest());
}
}
