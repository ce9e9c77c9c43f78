#include "updatemanager/src/install/Installer.h"

#include "common/platform/TextConversion.h"
#include "tests/support/DeepJson.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <fstream>

using namespace Korvane::UpdateManager;
using Korvane::Platform::FromUtf8;
using Korvane::Platform::ToUtf8;
using Korvane::Test::AcceptedJsonDepth;
using Korvane::Test::DeepMember;
using Korvane::Test::ReadFile;
using Korvane::Test::TempDir;

namespace
{
class ConfirmFileTest : public ::testing::Test
{
protected:
    ConfirmFileTest() { installer.filePath = FromUtf8((dir / "setup.exe").string()); }

    std::string ConfirmPath() const { return ToUtf8(installer.ConfirmFilePath()); }
    void WriteConfirm(const std::string& text) const
    {
        std::ofstream(ConfirmPath(), std::ios::binary | std::ios::trunc) << text;
    }

    TempDir dir;
    Installer installer;
};
}

TEST_F(ConfirmFileTest, WritesIndentedJsonAndReadsSizeBack)
{
    dir.WriteFile("setup.exe", "hello");
    EXPECT_EQ(ConfirmPath(), (dir / "setup.exe.confirm").string());

    installer.WriteConfirmFile("0123abcd", ".msi");
    EXPECT_EQ(ReadFile(ConfirmPath()), "{\n"
                                       "    \"size\": \"5\",\n"
                                       "    \"checksum\": \"0123abcd\",\n"
                                       "    \"extension\": \".msi\"\n"
                                       "}\n");
    EXPECT_EQ(installer.ReadConfirmedSize(), 5);
    EXPECT_EQ(installer.InstallerExtension(), ".msi");

    // Rewriting replaces the old file; a grown installer no longer matches.
    installer.WriteConfirmFile("", "");
    dir.WriteFile("setup.exe", "hello, longer");
    EXPECT_EQ(installer.ReadConfirmedSize(), 5);
}

TEST_F(ConfirmFileTest, EmptyChecksumAndExtensionComeFromTheFile)
{
    dir.WriteFile("setup.exe", "abc");
    installer.WriteConfirmFile("", "");
    EXPECT_EQ(ReadFile(ConfirmPath()), "{\n"
                                       "    \"size\": \"3\",\n"
                                       "    \"checksum\": \"900150983cd24fb0d6963f7d28e17f72\",\n"
                                       "    \"extension\": \".exe\"\n"
                                       "}\n");
}

TEST_F(ConfirmFileTest, EmptyInstallerRecordsZero)
{
    dir.WriteFile("setup.exe", "");
    installer.WriteConfirmFile("d41d8cd98f00b204e9800998ecf8427e", ".exe");
    EXPECT_EQ(installer.ReadConfirmedSize(), 0);
}

TEST_F(ConfirmFileTest, WriteFailureReachesTheCaller)
{
    installer.filePath = FromUtf8((dir / "no-such-folder" / "setup.exe").string());
    EXPECT_ANY_THROW(installer.WriteConfirmFile("x", ".exe"));
}

TEST_F(ConfirmFileTest, ReadsSizeAtFullWidthOrZero)
{
    const struct
    {
        std::string confirm;
        int64_t size;
    } cases[] = {
        {R"({"size": "5000000000", "checksum": "x"})", 5000000000LL},
        {R"({"size": 42, "extra": {"a": "b"}})", 42},
        {R"({"checksum": "x", "extension": ".exe"})", 0},
        {R"({"size": "12ab"})", 0},
        {R"({"size": "big"})", 0},
        {R"({"size": {"nested": "1"}})", 0},
        {R"({"size": "42", )" + DeepMember(AcceptedJsonDepth) + "}", 42},
        {R"({"size": "42", )" + DeepMember(AcceptedJsonDepth + 1) + "}", 0},
    };
    for (const auto& c : cases)
    {
        WriteConfirm(c.confirm);
        EXPECT_EQ(installer.ReadConfirmedSize(), c.size) << c.confirm;
    }
}

TEST_F(ConfirmFileTest, UnreadableConfirmFileLogsAndGivesZero)
{
    Korvane::Test::LogCapture capture({"update_manager"});
    EXPECT_EQ(installer.ReadConfirmedSize(), 0);
    WriteConfirm("{ not json");
    EXPECT_EQ(installer.ReadConfirmedSize(), 0);
    // Nested deep enough to overflow the stack of a reader without a limit.
    WriteConfirm(std::string(200000, '[') + std::string(200000, ']'));
    EXPECT_EQ(installer.ReadConfirmedSize(), 0);
    EXPECT_EQ(installer.InstallerExtension(), ".exe");

    const auto messages = capture.Messages("update_manager");
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Error reading confirm file " + ConfirmPath());
    for (const std::size_t i : {1u, 2u})
    {
        EXPECT_EQ(messages[i].rfind("Error reading confirm file " + ConfirmPath() + "(", 0), 0u) << messages[i];
        EXPECT_EQ(messages[i].back(), ')');
    }
}

TEST_F(ConfirmFileTest, ExtensionFromConfirmFileElseFromName)
{
    const struct
    {
        const char* confirm; // null: no confirm file
        const char* extension;
    } cases[] = {
        {R"({"extension": ".zip"})", ".zip"},
        {R"({"extension": ".ZIP"})", ".ZIP"},
        {R"({"extension": ""})", ".exe"},
        {R"({"size": "3"})", ".exe"},
        {"garbage", ".exe"},
        {nullptr, ".exe"},
    };
    for (const auto& c : cases)
    {
        boost::filesystem::remove(ConfirmPath());
        if (c.confirm)
            WriteConfirm(c.confirm);
        EXPECT_EQ(installer.InstallerExtension(), c.extension) << (c.confirm ? c.confirm : "(none)");
    }

    installer.filePath = FromUtf8((dir / "README").string());
    EXPECT_EQ(installer.InstallerExtension(), "");
}
