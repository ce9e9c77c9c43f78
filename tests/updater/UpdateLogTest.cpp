// The "--log FILE" switch: the update log, from "info" up, appended to a file.
#include "updater/UpdateLog.h"

#include "common/CLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using Korvane::Test::ReadFile;
using Korvane::Test::TempDir;
using Korvane::Updater::UpdateLog;

TEST(UpdateLog, AppendsInfoAndAboveOfEveryChannelAndSaysWhyWhenItCannot)
{
    TempDir dir;
    std::string why;
    EXPECT_FALSE(UpdateLog::SwitchOn((dir / "no-such-folder" / "u.log").string(), why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(CLog::Instance()->isEnabled("web", LOG_ERROR)) << "a failed switch leaves the log off";

    const auto file = dir.WriteFile("u.log", "earlier\n");
    ASSERT_TRUE(UpdateLog::SwitchOn(file.string(), why)) << why;
    CLog::Instance()->log("web", LOG_INFO, "Request URI: ", "/api/x");
    CLog::Instance()->log("download", LOG_DEBUG, "not wanted");
    CLog::Instance()->log("install", LOG_ERROR, "The installer ended with exit code ", 3);
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.rfind("earlier\n[LOG] ", 0), 0u) << text;
    EXPECT_NE(text.find("| web             | info   | Request URI: /api/x\n"), std::string::npos) << text;
    EXPECT_NE(text.find("| install         | error  | The installer ended with exit code 3\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("not wanted"), std::string::npos) << text;
    CLog::Destroy();
}
