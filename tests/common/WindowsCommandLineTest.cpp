#include "common/WindowsCommandLine.h"

#include "common/platform/TextConversion.h"
#include "tests/support/WindowsCommandLineCases.h"

#include <gtest/gtest.h>

namespace
{
TEST(WindowsCommandLine, SplitsAsWindowsDoes)
{
    for (const Korvane::Test::WindowsCommandLineCase& c : Korvane::Test::WindowsCommandLineCases())
        EXPECT_EQ(Korvane::WindowsCommandLine::Split(c.text), c.words) << Korvane::Platform::ToUtf8(c.text);
}
}
