#include "updatemanager/src/install/Installer.h"

#include "common/platform/TextConversion.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fs = boost::filesystem;
using namespace Korvane::UpdateManager;
using Korvane::Platform::FromUtf8;
using Korvane::Test::LogCapture;
using Korvane::Test::TempDir;

namespace
{
std::string ConfirmWithSize(const std::string& size)
{
    return "{\n    \"size\": \"" + size + "\",\n    \"checksum\": \"\",\n    \"extension\": \".exe\"\n}\n";
}

const std::string folder = "<folder>"; // a folder in the confirm file's place
}

TEST(UpdateStatusTest, DecisionFromVersionsInstallerAndConfirmFile)
{
    const std::string partial(5000, 'p');
    struct Case
    {
        std::string name;
        std::string installed;
        std::string latest;
        int32_t before;
        std::optional<std::string> installerFile;
        std::optional<std::string> confirmFile;
        int32_t expected;
        int64_t bytesOnDisk;
        bool confirmKept;
    };
    const std::vector<Case> cases = {
        {"no latest version", "1.0", "", StatusError, partial, ConfirmWithSize("5000"), StatusUnknown, 0, true},
        {"unreadable latest version", "1.0", "2.x", StatusUpdateNeeded, std::nullopt, std::nullopt, StatusUnknown, 0, false},
        {"registered 0.0 is older than any readable latest", "0.0", "0.1", StatusUnknown, std::nullopt, std::nullopt,
         StatusUpdateNeeded, 0, false},
        {"equal with fewer parts", "1.2", "1.2.0.0", StatusError, partial, std::nullopt, StatusUpToDate, 0, false},
        {"installed newer", "2.0.0.1", "2.0", StatusInstallerAvailable, partial, ConfirmWithSize("5000"),
         StatusUpToDate, 0, true},
        {"older, no installer file", "1.0", "2.0", StatusDownloadPaused, std::nullopt, std::nullopt, StatusUpdateNeeded,
         0, false},
        {"older, stale confirm file without installer", "1.0", "2.0", StatusInstallerAvailable, std::nullopt,
         ConfirmWithSize("5000"), StatusUpdateNeeded, 0, true},
        {"partial file", "1.0", "2.0", StatusUpdateNeeded, partial, std::nullopt, StatusDownloadPaused, 5000, false},
        {"confirmed file", "1.0", "2.0", StatusDownloadPaused, partial, ConfirmWithSize("5000"),
         StatusInstallerAvailable, 0, true},
        {"confirm size mismatch", "1.0", "2.0", StatusUpdateNeeded, partial, ConfirmWithSize("4999"),
         StatusDownloadPaused, 5000, false},
        {"confirm without a number", "1.0", "2.0", StatusUpdateNeeded, partial, ConfirmWithSize("big"),
         StatusDownloadPaused, 5000, false},
        {"unreadable confirm file", "1.0", "2.0", StatusUpdateNeeded, partial, std::string("{not json"),
         StatusDownloadPaused, 5000, false},
        {"empty installer never confirms", "1.0", "2.0", StatusUpdateNeeded, std::string(), ConfirmWithSize("0"),
         StatusDownloadPaused, 0, false},
        {"interrupted stays interrupted", "1.0", "2.0", StatusDownloadInterrupted, partial, std::nullopt,
         StatusDownloadInterrupted, 5000, false},
        {"interrupted without its file", "1.0", "2.0", StatusDownloadInterrupted, std::nullopt, std::nullopt,
         StatusUpdateNeeded, 0, false},
        {"running download is left alone", "1.0", "2.0", StatusDownloadInProgress, std::nullopt, std::nullopt,
         StatusDownloadInProgress, 0, false},
        {"running download, up to date", "3.0", "2.0", StatusDownloadInProgress, partial, std::nullopt,
         StatusDownloadInProgress, 0, false},
        {"folder in the confirm file's place is kept", "1.0", "2.0", StatusUpdateNeeded, partial, folder,
         StatusDownloadPaused, 5000, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "setup.exe";
        const fs::path confirm = dir / "setup.exe.confirm";
        if (c.installerFile)
            dir.WriteFile("setup.exe", *c.installerFile);
        if (c.confirmFile && *c.confirmFile == folder)
            fs::create_directory(confirm);
        else if (c.confirmFile)
            dir.WriteFile("setup.exe.confirm", *c.confirmFile);

        Installer installer;
        installer.filePath = FromUtf8(file.string());
        installer.status = c.before;
        installer.bytesOnDisk = 77;
        installer.UpdateStatus(c.installed, c.latest);

        EXPECT_EQ(StatusName(installer.status), StatusName(c.expected));
        EXPECT_EQ(installer.bytesOnDisk, c.bytesOnDisk);
        EXPECT_EQ(fs::exists(confirm), c.confirmKept);
        EXPECT_EQ(fs::exists(file), c.installerFile.has_value()) << "the installer file is never deleted";
    }
}

TEST(UpdateStatusTest, UnreadableConfirmFileIsReportedAndDeleted)
{
    LogCapture log({"update_manager"});
    TempDir dir;
    dir.WriteFile("setup.exe", "12345");
    const fs::path confirm = dir.WriteFile("setup.exe.confirm", "{not json");
    Installer installer;
    installer.filePath = FromUtf8((dir / "setup.exe").string());
    installer.UpdateStatus("1.0", "2.0");

    EXPECT_EQ(installer.status.load(), StatusDownloadPaused);
    EXPECT_FALSE(fs::exists(confirm));
    const auto messages = log.Messages("update_manager");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Error reading confirm file " + confirm.string() + "(", 0), 0u) << messages[0];
}

TEST(UpdateStatusTest, EmptyPathNeverLooksAtTheWorkingFolder)
{
    // Without a usable installer name the path is empty; ".confirm" in the
    // current folder is not ours.
    TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    dir.WriteFile(".confirm", ConfirmWithSize("1"));
    Installer installer;
    installer.UpdateStatus("1.0", "2.0");
    fs::current_path(previous);

    EXPECT_EQ(installer.status.load(), StatusUpdateNeeded);
    EXPECT_TRUE(fs::exists(dir / ".confirm"));
}

TEST(UpdateStatusTest, SetupTakesTheFieldsOverThenDecides)
{
    TempDir dir;
    dir.WriteFile("setup.exe", std::string(10, 'x'));
    Installer installer;
    installer.bytesOnDisk = 99;
    const std::wstring path = FromUtf8((dir / "setup.exe").string());
    installer.Setup("http://host/setup.exe", path, L"/opt/p/uninstall", StatusUnknown, "1.0", "2.0",
                    ProductKey("P", "soft"));

    EXPECT_TRUE(installer.initialised);
    EXPECT_EQ(installer.key, ProductKey("P", "soft"));
    EXPECT_EQ(installer.url, "http://host/setup.exe");
    EXPECT_EQ(installer.filePath, path);
    EXPECT_EQ(installer.uninstallerPath, L"/opt/p/uninstall");
    EXPECT_EQ(installer.status.load(), StatusDownloadPaused);
    EXPECT_EQ(installer.bytesOnDisk, 10);

    // A status of "download in progress" handed to Setup is kept.
    Installer running;
    running.Setup("u", path, L"", StatusDownloadInProgress, "1.0", "2.0", ProductKey("P", "soft"));
    EXPECT_EQ(running.status.load(), StatusDownloadInProgress);
    EXPECT_EQ(running.bytesOnDisk, 0);
}
