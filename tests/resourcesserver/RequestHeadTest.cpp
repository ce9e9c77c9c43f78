// The request head parser on its own, with texts no connection hands it (a
// connection passes only heads that end in an empty line).
#include "resourcesserver/RequestHead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

using Korvane::Releases::RequestHead;

// A parser of outside input ends by itself, whatever its caller checked.
TEST(RequestHeadTest, EndsOnAnyTextAndRefusesAnUnfinishedHead)
{
    static constexpr std::string_view texts[] = {
        "",
        "x",
        "\r\n",
        "Xa: b",
        "GET / HTTP/1.1",
        "GET / HTTP/1.1\r\nHost: a",
        "GET / HTTP/1.1\r\nHost: a\r\n",
    };
    for (const std::string_view text : texts)
    {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        // On a thread, so that a parser that never ends fails the test at once
        // instead of holding the run; the thread is left behind then.
        auto status = std::make_shared<std::atomic<int>>(-1);
        std::thread([text, status] { status->store(RequestHead::Parse(text).status); }).detach();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (status->load() == -1 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(status->load(), -1) << "the parser did not end";
        EXPECT_EQ(status->load(), 400);
    }
}
