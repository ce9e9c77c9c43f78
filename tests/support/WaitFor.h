#pragma once

#include <chrono>
#include <thread>

namespace Korvane::Test
{
// Polls condition until it holds; false when it still does not after the
// deadline, which is generous so that slow sanitizer runs never trip it.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
}
