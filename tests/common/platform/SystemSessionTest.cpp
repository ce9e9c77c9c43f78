// The display check and the termination request, as the updater's entry uses them.

#include "common/platform/Display.h"
#include "common/platform/TerminationSignal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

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

// Each case in a child of its own: the count of requests is per process.
int RunInChild(void (*steps)())
{
    const pid_t child = fork();
    if (child == 0)
    {
        steps();
        _exit(42); // the process went on to the end
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TerminationSignalTest, FirstSigtermIsRecordedOnceAndTheProcessGoesOn)
{
    EXPECT_EQ(RunInChild([] {
                  CatchTerminationRequests();
                  if (TakeTerminationRequest() || std::raise(SIGTERM) != 0 || !TakeTerminationRequest() ||
                      TakeTerminationRequest())
                      _exit(1);
              }),
              42);
}

// A quit that waits for an installer must not make the process unkillable.
TEST(TerminationSignalTest, SecondRequestOfAnyKindEndsTheProcessWithZero)
{
    const struct
    {
        const char* name;
        void (*steps)();
    } cases[] = {
        {"two signals", [] {
             CatchTerminationRequests();
             std::raise(SIGTERM);
             std::raise(SIGTERM);
         }},
        {"two signals before the program looks", [] {
             CatchTerminationRequests();
             std::raise(SIGTERM);
             (void)TakeTerminationRequest();
             std::raise(SIGTERM);
         }},
        {"a close, then a signal", [] {
             CatchTerminationRequests();
             CountQuitRequest();
             std::raise(SIGTERM);
         }},
        {"a signal, then a close", [] {
             CatchTerminationRequests();
             std::raise(SIGTERM);
             CountQuitRequest();
         }},
        {"two closes", [] {
             CountQuitRequest();
             CountQuitRequest();
         }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunInChild(c.steps), 0) << c.name;
    EXPECT_EQ(RunInChild([] { CountQuitRequest(); }), 42) << "one close ends nothing by itself";
}
}
