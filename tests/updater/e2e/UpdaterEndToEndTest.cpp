// The real updater binary, end to end: a virtual X server, a local resources
// server over HTTP or HTTPS, real installer programs and a real product to
// start again. The window is watched on the screen: its messages are read
// back from its pixels, and its buttons are clicked like a person would.
#include "tests/updater/e2e/UpdaterEndToEndFixture.h"

#include "korvane/AffinityHeader.h"
#include "korvane/BucketHeader.h"
#include "korvane/UpdaterVersion.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextRecognizer.h"
#include "tests/support/WaitFor.h"
#include "updatemanager/src/report/RolloutBucket.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <optional>
#include <sstream>
#include <cstring>

namespace fs = boost::filesystem;
using namespace Korvane::Test;

namespace
{
const std::string Downloading = "Downloading latest version...";
const std::string Installing = "Install in progress...";
const std::string UpdateFailed = "Update failed.";
const std::string InstallFailed = "Install failed.";

// Where a held download stops: far enough in to show on the progress bar.
// A client that reads in blocks may stop a little short of it.
constexpr int64_t HeldAt = 100000;
constexpr int64_t ReadBlock = 8192;

bool Shows(const std::vector<std::string>& messages, const std::string& message)
{
    for (const std::string& text : messages)
        if (TextRecognizer::Simplified(text) == TextRecognizer::Simplified(message))
            return true;
    return false;
}

std::string Listed(const std::vector<std::string>& messages)
{
    std::string text;
    for (const std::string& message : messages)
        text += "\"" + message + "\" ";
    return text;
}

class UpdaterEndToEndTest : public UpdaterEndToEndFixture
{
protected:
    // Serves a release whose download stops after HeldAt bytes until the
    // server lets it go, starts the updater and waits for the held download
    // on the screen.
    void StartHeldDownload(bool secure = false, const std::string& affinity = "")
    {
        StartServer(secure);
        Reply held = InstallerReply();
        held.stallAfter = HeldAt;
        ServeRelease({}, held);
        StartUpdater(affinity);
        ASSERT_NE(WaitForWindow(), 0u);
        ASSERT_TRUE(server->WaitForStall(Patience));
        const int expected = static_cast<int>(UpdaterPanelView::BarWidth * HeldAt / static_cast<int64_t>(installer.size()));
        ASSERT_FALSE(WaitForScreen(Downloading,
                                   [&](const RgbImage& image) {
                                       const int filled = UpdaterPanelView::BarFilledWidth(image);
                                       return UpdaterPanelView::BarShown(image) && filled >= expected - 2 &&
                                              filled <= expected;
                                   },
                                   "downloading")
                         .Empty());
    }
};
}

// ---------------------------------------------------------------------------
// A whole update: download, silent install, clean-up, the product started again.

struct WholeUpdateCase
{
    const char* name;
    bool secure;
    const char* affinity;
};

void PrintTo(const WholeUpdateCase& c, std::ostream* out)
{
    *out << c.name;
}

class WholeUpdate : public UpdaterEndToEndTest, public ::testing::WithParamInterface<WholeUpdateCase>
{
};

TEST_P(WholeUpdate, InstallsSilentlyCleansUpAndStartsTheProductAgain)
{
    const WholeUpdateCase& c = GetParam();
    environment.push_back("KORVANE_INSTALL_PROBE_HOLD=" + installHold.string());
    const fs::path descriptors = dir / "descriptors.txt";
    environment.push_back("KORVANE_INSTALL_PROBE_FDS=" + descriptors.string());
    StartHeldDownload(c.secure, c.affinity);
    ASSERT_FALSE(HasFatalFailure());

    server->Release();
    // While the installer runs: an empty bar without text.
    const int wholeBar = UpdaterPanelView::BarWidth * UpdaterPanelView::BarHeight;
    ASSERT_FALSE(WaitForScreen(Installing,
                               [&](const RgbImage& image) {
                                   return UpdaterPanelView::BarEmptyPixels(image) == wholeBar;
                               },
                               "installing")
                     .Empty());
    EXPECT_TRUE(fs::exists(Downloads() / "setup.exe.confirm"));
    dir.WriteFile(installHold.filename().string(), "");

    EXPECT_EQ(WaitForExit(), 0);
    std::vector<std::string> relaunched = RelaunchWords();
    EXPECT_EQ(Started(), (std::vector<std::vector<std::string>>{InstallerWords(true), relaunched}));
    EXPECT_FALSE(fs::exists(Downloads() / "setup.exe"));
    EXPECT_FALSE(fs::exists(Downloads() / "setup.exe.confirm"));
    // Neither the installer nor the product got a descriptor of the updater's
    // (the toolkit's X connection, a server connection, the log).
    EXPECT_EQ(ReadFile(descriptors), "\n\n");

    // The affinity travels as exactly one header of its own, to the resources
    // server only; so does the machine's rollout bucket, where it has an identifier.
    ASSERT_EQ(std::strlen(Korvane::kAffinityHeaderName), 12u);
    const std::optional<int> bucket = Korvane::UpdateManager::RolloutBucket::ForThisMachine(Sku);
    int resourcesRequests = 0;
    for (const RecordedRequest& request : server->Requests())
    {
        SCOPED_TRACE(request.target);
        const bool resources = request.target == ResourcesPath;
        resourcesRequests += resources ? 1 : 0;
        const bool carries = resources && *c.affinity != '\0';
        EXPECT_EQ(request.Count(Korvane::kAffinityHeaderName), carries ? 1 : 0);
        EXPECT_EQ(request.Count(Korvane::kBucketHeaderName), resources && bucket ? 1 : 0);
        // Every request names the updater, for a maker's server or CDN.
        EXPECT_EQ(request.Header("User-Agent").rfind(std::string("Korvane-Updater/") + Korvane::kUpdaterVersion + " (", 0),
                  0u)
            << request.Header("User-Agent");
        if (resources && bucket)
        {
            EXPECT_EQ(request.Header(Korvane::kBucketHeaderName), std::to_string(*bucket));
        }
        if (carries)
        {
            EXPECT_EQ(request.Header(Korvane::kAffinityHeaderName), c.affinity);
        }
    }
    EXPECT_GE(resourcesRequests, 1); // the refresh after the install asks again
    EXPECT_EQ(InstallerRequests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(UpdaterEndToEnd, WholeUpdate,
                         ::testing::Values(WholeUpdateCase{"HttpWithAffinity", false, "staging"},
                                           WholeUpdateCase{"HttpsWithoutAffinity", true, ""}),
                         [](const ::testing::TestParamInfo<WholeUpdateCase>& info) { return info.param.name; });

// "--log FILE": the update log lands in the file, without the password of an
// address that carries one.
TEST_F(UpdaterEndToEndTest, LogOptionWritesTheUpdateLogWithoutPasswords)
{
    StartServer(false);
    // The permalink is the first address of the answer (JSON escapes its "/").
    std::string answer = ResourcesAnswer({});
    const std::string scheme = "\"http:\\/\\/";
    const std::size_t at = answer.find(scheme);
    ASSERT_NE(at, std::string::npos) << answer;
    answer.insert(at + scheme.size(), "maker:s3cret-word@");
    server->Serve(ResourcesPath, Reply::Of(answer));
    server->Serve(InstallerPath, InstallerReply());
    const fs::path log = dir / "update.log";
    options = {"--log", log.string()};
    StartUpdater();

    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Started(), (std::vector<std::vector<std::string>>{InstallerWords(true), RelaunchWords()}));
    ASSERT_EQ(InstallerRequests().size(), 1u);
    EXPECT_TRUE(InstallerRequests()[0].Has("Authorization")) << "the password was used";
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("| download        | info   | HttpDownload Start http://maker:***@"), std::string::npos)
        << text;
    EXPECT_NE(text.find("| install         | info   | "), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Products that cannot be updated end the updater before any window shows.

struct RefusedCase
{
    const char* name;
    bool described;
    const char* platformMinVersion;
    const char* why; // the end of the one line on standard error
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedProduct : public UpdaterEndToEndTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedProduct, EndsWithOneAndNoWindowEverMapped)
{
    const RefusedCase& c = GetParam();
    StartServer(false);
    if (c.described)
        ServeRelease({"", c.platformMinVersion});
    else
        server->Serve(ResourcesPath, Reply::Of("{\"resources\": []}"));
    StartUpdater();

    EXPECT_EQ(WaitForExit(), 1);
    EXPECT_TRUE(x11.MappedWindows().empty());
    EXPECT_TRUE(InstallerRequests().empty());
    EXPECT_TRUE(Started().empty());

    // One line of ours on standard error says why.
    std::vector<std::string> ours;
    std::istringstream lines(ReadFile(dir / "updater.err"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("updater:", 0) == 0)
            ours.push_back(line);
    ASSERT_EQ(ours.size(), 1u) << ReadFile(dir / "updater.err");
    EXPECT_EQ(ours[0].rfind("updater: cannot update " + Sku + ": ", 0), 0u) << ours[0];
    EXPECT_TRUE(boost::algorithm::ends_with(ours[0], c.why)) << ours[0];
}

INSTANTIATE_TEST_SUITE_P(UpdaterEndToEnd, RefusedProduct,
                         ::testing::Values(RefusedCase{"UnknownProduct", false, "", " does not describe it"},
                                           // No system reports a version this high.
                                           RefusedCase{"UnsupportedOs", true, "60000.0",
                                                       "its latest release (2.0) does not support this system"}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Downloads that go wrong.

// "Update failed." stays on the screen until the window closes by itself;
// nothing was installed, so the product is started again, as it was.
TEST_F(UpdaterEndToEndTest, WrongChecksumShowsUpdateFailedThenStartsTheProductAgain)
{
    StartServer(false);
    ServeRelease({"0123456789abcdef0123456789abcdef", ""});
    StartUpdater();
    ASSERT_NE(WaitForWindow(), 0u);

    ASSERT_FALSE(WaitForScreen(UpdateFailed, [](const RgbImage&) { return true; }, "update-failed").Empty());
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Started(), (std::vector<std::vector<std::string>>{RelaunchWords()}));
    EXPECT_EQ(InstallerRequests().size(), 1u) << "a failed check is not downloaded again";
}

// The window resumes an interrupted download at most five times in a row
// without progress: each resume here breaks off where the one before did.
class Interruptions : public UpdaterEndToEndTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(Interruptions, ResumeUpToFiveTimes)
{
    const int cuts = GetParam();
    StartServer(false);
    Reply cut = InstallerReply();
    cut.cutAfter = 60000;
    std::vector<Reply> replies(static_cast<size_t>(cuts), cut);
    // A resume fetches the last 32768 bytes again; no more is no progress.
    for (size_t i = 1; i < replies.size(); ++i)
        replies[i].cutAfter = 32768;
    replies.push_back(InstallerReply());
    server->ServeInTurn(InstallerPath, replies);
    server->Serve(ResourcesPath, Reply::Of(ResourcesAnswer({})));
    StartUpdater();
    ASSERT_NE(WaitForWindow(), 0u);

    std::vector<std::string> messages;
    if (cuts <= 5)
        messages = FollowUntilExit();
    else
    {
        // The close button ends the failure's message at once.
        ASSERT_FALSE(WaitForScreen(UpdateFailed, [](const RgbImage&) { return true; }, "update-failed").Empty());
        Click(view->CloseButton());
    }
    EXPECT_EQ(WaitForExit(), 0);
    const std::vector<RecordedRequest> requests = InstallerRequests();
    ASSERT_EQ(requests.size(), 6u) << "one download and five resumes";
    EXPECT_FALSE(requests[0].Has("Range"));
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_NE(requests[i].Header("Range"), "") << i;
    if (cuts <= 5)
    {
        EXPECT_TRUE(Shows(messages, Downloading)) << Listed(messages);
        EXPECT_EQ(Started(), (std::vector<std::vector<std::string>>{InstallerWords(true), RelaunchWords()}));
        EXPECT_FALSE(Shows(messages, UpdateFailed)) << Listed(messages);
    }
    else
    {
        // Nothing installed, the product started again with its words.
        EXPECT_EQ(Started(), (std::vector<std::vector<std::string>>{RelaunchWords()}));
    }
}

INSTANTIATE_TEST_SUITE_P(UpdaterEndToEnd, Interruptions, ::testing::Values(5, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Cut" + std::to_string(info.param) + "Times";
                         });

// A flaky network that lets every attempt get further is no reason to give up.
TEST_F(UpdaterEndToEndTest, InterruptionsThatEachMakeProgressDoNotEndTheUpdate)
{
    StartServer(false);
    Reply cut = InstallerReply();
    cut.cutAfter = 40000; // each resume brings 40000 - 32768 new bytes
    const size_t cuts = 9; // 40000 + 8 * 7232 bytes, far less than the installer
    std::vector<Reply> replies(cuts, cut);
    replies.push_back(InstallerReply());
    server->ServeInTurn(InstallerPath, replies);
    server->Serve(ResourcesPath, Reply::Of(ResourcesAnswer({})));
    StartUpdater();
    ASSERT_NE(WaitForWindow(), 0u);

    const std::vector<std::string> messages = FollowUntilExit();
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_FALSE(Shows(messages, UpdateFailed)) << Listed(messages);
    EXPECT_EQ(InstallerRequests().size(), cuts + 1);
    EXPECT_EQ(Started(), (std::vector<std::vector<std::string>>{InstallerWords(true), RelaunchWords()}));
}

// ---------------------------------------------------------------------------
// A failed silent install leaves the choice to the user.

TEST_F(UpdaterEndToEndTest, FailedInstallOffersTheInstallersOwnInterfaceAndQuit)
{
    environment.push_back("KORVANE_INSTALL_PROBE_EXIT=3");
    StartServer(false);
    ServeRelease();
    StartUpdater();
    ASSERT_NE(WaitForWindow(), 0u);

    const auto buttonsInsteadOfBar = [](const RgbImage& image) {
        return UpdaterPanelView::ButtonsShown(image) && !UpdaterPanelView::BarShown(image);
    };
    ASSERT_FALSE(WaitForScreen(InstallFailed, buttonsInsteadOfBar, "install-failed").Empty());
    EXPECT_EQ(Started(), (std::vector<std::vector<std::string>>{InstallerWords(true)}));

    Click(view->LaunchButton());
    ASSERT_TRUE(WaitFor([&] { return Started().size() == 2; }, Patience));
    EXPECT_EQ(Started()[1], InstallerWords(false));
    // That install fails as well: the choice stays.
    ASSERT_FALSE(WaitForScreen(InstallFailed, buttonsInsteadOfBar, "manual-install-failed").Empty());

    Click(view->QuitButton());
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Started().size(), 2u) << "nothing started again";
}

// ---------------------------------------------------------------------------
// Ending the updater before the install: nothing is started again.

TEST_F(UpdaterEndToEndTest, CloseButtonDuringTheDownloadQuitsWithoutStartingAnything)
{
    StartHeldDownload();
    ASSERT_FALSE(HasFatalFailure());

    Click(view->CloseButton());
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(Started().empty());
}

TEST_F(UpdaterEndToEndTest, SystemQuitDuringTheDownloadKeepsThePartialFile)
{
    StartHeldDownload();
    ASSERT_FALSE(HasFatalFailure());

    // What a logout sends.
    updater->Signal(SIGTERM);
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(Started().empty());
    ASSERT_TRUE(fs::exists(Downloads() / "setup.exe"));
    const auto kept = static_cast<int64_t>(fs::file_size(Downloads() / "setup.exe"));
    EXPECT_GT(kept, HeldAt - ReadBlock);
    EXPECT_LE(kept, HeldAt);
    EXPECT_FALSE(fs::exists(Downloads() / "setup.exe.confirm"));
}

// A quit while the installer runs waits for it; a second request ends the
// updater at once, leaves the installer running and starts nothing.
struct QuitDuringInstallCase
{
    const char* name;
    bool closeFirst; // the window's close button, else SIGTERM
    bool second;     // a second request, else only the first one
};

void PrintTo(const QuitDuringInstallCase& c, std::ostream* out)
{
    *out << c.name;
}

class QuitDuringInstall : public UpdaterEndToEndTest, public ::testing::WithParamInterface<QuitDuringInstallCase>
{
protected:
    // A signal sent while the same one is still pending merges with it:
    // the second SIGTERM goes out once the first has been delivered.
    bool SigtermDelivered() const
    {
        std::istringstream status(ReadFile("/proc/" + std::to_string(updater->Pid()) + "/status"));
        for (std::string line; std::getline(status, line);)
            if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
                (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGTERM - 1))) != 0)
                return false;
        return true;
    }
};

TEST_P(QuitDuringInstall, FirstRequestWaitsForTheInstallerASecondEndsAtOnce)
{
    const QuitDuringInstallCase& c = GetParam();
    const fs::path running = dir / "installer-running";
    environment.push_back("KORVANE_INSTALL_PROBE_HOLD=" + installHold.string());
    environment.push_back("KORVANE_INSTALL_PROBE_STARTED=" + running.string());
    StartServer(false);
    ServeRelease();
    StartUpdater();
    ASSERT_NE(WaitForWindow(), 0u);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(running); }, Patience));

    if (c.closeFirst)
        Click(view->CloseButton());
    else
        updater->Signal(SIGTERM);
    if (!c.second)
    {
        // The installer holds until the file exists: the updater cannot have
        // ended yet, whatever it was going to do.
        ASSERT_FALSE(WaitForScreen(Installing, [](const RgbImage&) { return true; }, "quit-waits").Empty());
        EXPECT_FALSE(updater->HasExited());
        dir.WriteFile(installHold.filename().string(), "");
        EXPECT_EQ(WaitForExit(), 0);
        EXPECT_EQ(Started(), (std::vector<std::vector<std::string>>{InstallerWords(true)}));
        return;
    }

    // The second request, of the same kind.
    if (c.closeFirst)
        Click(view->CloseButton());
    else
    {
        ASSERT_TRUE(WaitFor([&] { return SigtermDelivered(); }, Patience));
        updater->Signal(SIGTERM);
    }
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(Started().empty()) << "the installer has not finished, nothing was started";
    // The installer goes on and ends by itself once let go; nothing follows it.
    dir.WriteFile(installHold.filename().string(), "");
    ASSERT_TRUE(WaitFor([&] { return Started().size() == 1; }, Patience));
    EXPECT_EQ(Started(), (std::vector<std::vector<std::string>>{InstallerWords(true)}));
}

INSTANTIATE_TEST_SUITE_P(UpdaterEndToEnd, QuitDuringInstall,
                         ::testing::Values(QuitDuringInstallCase{"OneSigterm", false, false},
                                           QuitDuringInstallCase{"OneClose", true, false},
                                           QuitDuringInstallCase{"TwoSigterms", false, true},
                                           QuitDuringInstallCase{"TwoCloses", true, true}),
                         [](const ::testing::TestParamInfo<QuitDuringInstallCase>& info) {
                             return info.param.name;
                         });

// Without an X display: a usage error is still reported as one, and a good
// command line ends with one line on standard error, never silently with 0.
TEST(UpdaterWithoutDisplay, SaysWhyAndEndsWithOne)
{
    struct Case
    {
        std::vector<std::string> words;
        std::string standardOutput; // start of the expected output
        std::string standardError;
    };
    const Case cases[] = {
        {{"--product-sku", "demo", "--", "/bin/true"}, "", "updater: no display"},
        {{"--server", "http://127.0.0.1:9"}, "Usage: updater --product-sku SKU", ""},
    };
    const TempDir dir;
    for (const Case& c : cases)
    {
        std::vector<std::string> arguments = {UpdaterBinary()};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        ChildProcess::Options options;
        options.environment = ChildProcess::InheritedEnvironment();
        options.environment.push_back("HOME=" + dir.path().string());
        options.standardOutput = (dir.path() / "out").string();
        options.standardError = (dir.path() / "err").string();
        ChildProcess updater(UpdaterBinary(), arguments, options);
        EXPECT_EQ(updater.WaitForExit(std::chrono::seconds(60)), std::optional<int>(1)) << c.words[0];

        const std::string out = ReadFile(dir.path() / "out");
        const std::string err = ReadFile(dir.path() / "err");
        EXPECT_EQ(out.rfind(c.standardOutput, 0), 0u) << out;
        // A debug build of the toolkit also prints its banner; only our own
        // lines count here.
        std::vector<std::string> ours;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("updater:", 0) == 0)
                ours.push_back(line);
        if (c.standardError.empty())
            EXPECT_TRUE(ours.empty()) << err;
        else
        {
            ASSERT_EQ(ours.size(), 1u) << err;
            EXPECT_EQ(ours[0].rfind(c.standardError, 0), 0u) << err;
        }
    }
}
