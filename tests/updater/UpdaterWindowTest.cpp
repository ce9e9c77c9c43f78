// The updater window's reactions, driven by a real update manager against a
// local server, on a virtual X display of the suite's own.

#include "common/EventSource.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/XvfbSession.h"
#include "updater/UpdaterLookAndFeel.h"
#include "updater/UpdaterWindow.h"
#include "updatemanager/src/report/RolloutBucket.h"

#include <korvane/AffinityHeader.h>
#include <korvane/BucketHeader.h>
#include <korvane/DefaultServer.h>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace fs = boost::filesystem;
using namespace Korvane::UpdateManager;
using Korvane::Test::ReadFile;
using Korvane::Test::Reply;
using Korvane::Test::TempDir;
using Korvane::Test::TestHttpServer;
using Korvane::Updater::UpdaterWindow;

namespace
{
// An Xvfb of the suite's own; it picks a free display number itself.
class VirtualDisplay : public ::testing::Environment
{
public:
    void SetUp() override
    {
        server = std::make_unique<Korvane::Test::XvfbSession>();
        ::setenv("DISPLAY", server->Display().c_str(), 1);

        // The window runs as in the updater itself, a standalone application:
        // the toolkit then ignores X errors such as properties that a display
        // without window manager does not know, instead of ending the process.
        juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*>(nullptr); };

        // The toolkit loads the X libraries itself and unloads them at its
        // shutdown; kept resident here, LeakSanitizer can still name them for
        // their process-lifetime caches (tests/lsan-system-libraries.supp).
        for (const char* library : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                                    "libXrandr.so.2", "libXrender.so.1"})
            ::dlopen(library, RTLD_LAZY | RTLD_NODELETE);
    }

    void TearDown() override { server.reset(); }

private:
    std::unique_ptr<Korvane::Test::XvfbSession> server;
};
[[maybe_unused]] ::testing::Environment* const display = ::testing::AddGlobalTestEnvironment(new VirtualDisplay);

std::string Md5(const std::string& data)
{
    Poco::MD5Engine md5;
    md5.update(data);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

// Stands in for an installer: records its arguments, waits while the file
// "hold" exists beside the record and fails while "fail" does.
std::string InstallerScript(const fs::path& home)
{
    const std::string dir = home.string();
    return "#!/bin/sh\n"
           "for word in \"$@\"; do printf '%s\\n' \"$word\"; done >> '" + dir + "/runs.txt'\n"
           "printf '\\n' >> '" + dir + "/runs.txt'\n"
           "while [ -e '" + dir + "/hold' ]; do sleep 0.05; done\n"
           "if [ -e '" + dir + "/fail' ]; then exit 3; fi\n"
           "exit 0\n";
}

class UpdaterWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The downloads folder comes from HOME; set before the manager exists.
        Remember("HOME", home.path().string());
        Remember("XDG_CONFIG_HOME", (home / ".config").string());
        toolkit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        look = std::make_unique<Korvane::Updater::UpdaterLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel(look.get());
    }

    void TearDown() override
    {
        fs::remove(home / "hold");
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        look.reset();
        toolkit.reset();
        for (const auto& [name, value] : saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

    void Remember(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // The server describes "SKU" with this installer.
    void Describe(const std::string& installer, Reply reply)
    {
        reply.body = installer;
        server.Serve("/files/setup.exe", reply);
        std::ostringstream answer;
        answer << R"({"resources": [{"product_sku": "SKU", "name": "SKU", "version": "2.0", "permalink": ")"
               << server.Url("/files/setup.exe") << R"(", "resources_site_link": ")" << server.Url("/sku")
               << R"(", "size": ")" << installer.size() << R"(", "checksum": ")"
               << Md5(installer) << R"("}]})";
        server.Serve("/api/resources/soft/SKU/windows/latest", Reply::Of(answer.str()));
    }

    // The first answer breaks off after 40000 bytes; every resume (from
    // 40000 - 32768) after 32768, so the file never grows past 40000.
    void DescribeCutsWithoutProgress(const std::string& installer)
    {
        Reply first;
        first.cutAfter = 40000;
        Describe(installer, first);
        Reply again = first;
        again.cutAfter = 32768;
        again.body = installer;
        first.body = installer;
        server.ServeInTurn("/files/setup.exe", {first, again});
    }

    UpdaterWindow& Start(const std::string& affinity = "")
    {
        window = std::make_unique<UpdaterWindow>("SKU", server.Url(""), affinity);
        window->startUpdate();
        return *window;
    }

    // The window's timer, tick by tick, until done holds; false after a
    // generous deadline.
    bool Drive(const std::function<bool()>& done, const std::function<void()>& afterTick = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            window->timerCallback();
            if (afterTick)
                afterTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    int32_t Status() { return window->getManager().products.at(window->getProductKey()).installer.status.load(); }
    std::string Message() const { return window->getPanel().getMessage().toStdString(); }
    bool QuitRequested() const { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }
    void AnnounceChange()
    {
        Korvane::EventSource<ProductChangedEvent>& changes = window->getManager();
        changes.Notify(ProductChangedEvent{window->getProductKey()});
    }

    std::vector<Korvane::Test::RecordedRequest> InstallerRequests() const
    {
        std::vector<Korvane::Test::RecordedRequest> found;
        for (const auto& request : server.Requests())
            if (request.target == "/files/setup.exe")
                found.push_back(request);
        return found;
    }

    // Every argument list the installer stand-in recorded.
    std::vector<std::vector<std::string>> InstallerRuns() const
    {
        std::vector<std::vector<std::string>> runs;
        std::istringstream in(fs::exists(home / "runs.txt") ? ReadFile(home / "runs.txt") : "");
        std::vector<std::string> current;
        for (std::string line; std::getline(in, line);)
        {
            if (line.empty())
            {
                runs.push_back(current);
                current.clear();
            }
            else
                current.push_back(line);
        }
        return runs;
    }

    fs::path Installer() const { return home / "Downloads" / "setup.exe"; }

    TempDir home;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit;
    std::unique_ptr<Korvane::Updater::UpdaterLookAndFeel> look;
    TestHttpServer server;
    std::unique_ptr<UpdaterWindow> window;
};

TEST_F(UpdaterWindowTest, StartShowsTheWindowOnTopAndDownloads)
{
    home.WriteFile("hold", "");
    Describe(InstallerScript(home.path()), Reply());
    UpdaterWindow& w = Start();

    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isOnDesktop());
    EXPECT_TRUE(w.isAlwaysOnTop());
    EXPECT_EQ(w.getName(), "Auto Update");
    EXPECT_EQ(w.getTitleBarHeight(), 46);
    EXPECT_FALSE(w.isUsingNativeTitleBar());
    EXPECT_EQ(w.getBackgroundColour().getARGB(), 0xfff7f7f7u);
    EXPECT_EQ(w.getContentComponent(), &w.getPanel());
    EXPECT_EQ(w.getPanel().getBounds().withZeroOrigin(), juce::Rectangle<int>(0, 0, 500, 120));
    EXPECT_EQ(Message(), "Downloading latest version...");
    EXPECT_EQ(w.getManager().serverUrl, server.Url(""));
    EXPECT_EQ(server.LastRequest().Count(Korvane::kAffinityHeaderName), 0);

    // Downloaded and handed to the silent install, which holds.
    ASSERT_TRUE(Drive([&] { return Status() == StatusInstallInProgress; }));
    EXPECT_TRUE(w.isInstallLaunched());
    EXPECT_EQ(Message(), "Install in progress...");
    EXPECT_EQ(w.getPanel().progress, -1.0);
    EXPECT_FALSE(QuitRequested());
}

TEST_F(UpdaterWindowTest, AffinityTravelsInOneHeader)
{
    Describe("x", Reply());
    Start("staging");
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().target, "/api/resources/soft/SKU/windows/latest");
    EXPECT_EQ(requests.front().Count(Korvane::kAffinityHeaderName), 1);
    EXPECT_EQ(requests.front().Header(Korvane::kAffinityHeaderName), "staging");
}

TEST_F(UpdaterWindowTest, EmptyServerMeansTheDefaultServer)
{
    UpdaterWindow w("SKU", "", "");
    EXPECT_EQ(w.getManager().serverUrl, Korvane::kDefaultResourcesServer);
    // No affinity: at most the rollout bucket, where the machine has an identifier.
    const std::optional<int> bucket = Korvane::UpdateManager::RolloutBucket::ForThisMachine("SKU");
    if (bucket)
    {
        EXPECT_EQ(w.getManager().requestHeaders,
                  (std::map<std::string, std::string>{{Korvane::kBucketHeaderName, std::to_string(*bucket)}}));
    }
    else
    {
        EXPECT_TRUE(w.getManager().requestHeaders.empty());
    }
    EXPECT_FALSE(w.isVisible());
}

TEST_F(UpdaterWindowTest, FiveInterruptionsWithoutProgressResumedTheSixthFails)
{
    DescribeCutsWithoutProgress(std::string(4 << 20, 'i'));
    UpdaterWindow& w = Start();

    ASSERT_TRUE(Drive([&] { return w.isCloseRequested(); }));
    EXPECT_EQ(Message(), "Update failed.");
    EXPECT_EQ(w.getPanel().progress, 0.0);
    EXPECT_EQ(w.getRetryCount(), 6);
    EXPECT_FALSE(w.isInstallLaunched());
    // Nothing was installed: the product's old version is started again.
    EXPECT_TRUE(w.isRelaunchRequested());
    // The message stays until the window quits by itself, a while later.
    EXPECT_FALSE(QuitRequested());
    ASSERT_TRUE(Drive([&] { return QuitRequested(); }));
    EXPECT_EQ(Message(), "Update failed.");
    EXPECT_TRUE(w.isRelaunchRequested());

    const auto requests = InstallerRequests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests.front().Header("Range"), "");
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_NE(requests[i].Header("Range"), "") << "request " << i << " is no resume";
    // The partial file stays for a later run.
    EXPECT_TRUE(fs::exists(Installer()));
}

TEST_F(UpdaterWindowTest, DownloadInProgressStartsTheCountAgain)
{
    DescribeCutsWithoutProgress(std::string(4 << 20, 'i'));
    UpdaterWindow& w = Start();

    // After the second interruption the resumed download is announced again.
    bool announced = false;
    ASSERT_TRUE(Drive([&] { return w.isCloseRequested(); },
                      [&] {
                          if (!announced && w.getRetryCount() == 2 && Status() == StatusDownloadInProgress)
                          {
                              announced = true;
                              AnnounceChange();
                              EXPECT_EQ(w.getRetryCount(), 0);
                          }
                      }));
    EXPECT_TRUE(announced);
    EXPECT_EQ(Message(), "Update failed.");
    // A quit while the message shows ends the window at once, the product
    // still started again; a system quit starts nothing.
    EXPECT_FALSE(QuitRequested());
    w.requestQuit();
    EXPECT_TRUE(QuitRequested());
    EXPECT_TRUE(w.isRelaunchRequested());
    w.requestSystemQuit();
    EXPECT_FALSE(w.isRelaunchRequested());
    // Two before the announcement, then five resumes and the sixth failure.
    EXPECT_EQ(InstallerRequests().size(), 8u);
}

// After a resume no "download in progress" is announced: the file growing is
// what starts the count again.
TEST_F(UpdaterWindowTest, InterruptionsThatEachMakeProgressAreAllResumed)
{
    home.WriteFile("hold", "");
    const std::string installer = InstallerScript(home.path()) + std::string(150000, '#');
    Reply cut;
    cut.cutAfter = 40000; // each resume: 40000 - 32768 new bytes
    Describe(installer, cut);
    cut.body = installer;
    std::vector<Reply> replies(10, cut);
    replies.push_back(Reply::Of(installer));
    server.ServeInTurn("/files/setup.exe", replies);
    UpdaterWindow& w = Start();

    ASSERT_TRUE(Drive([&] { return Status() == StatusInstallInProgress || w.isCloseRequested(); }));
    EXPECT_EQ(Message(), "Install in progress...");
    EXPECT_EQ(InstallerRequests().size(), 11u);
    EXPECT_LE(w.getRetryCount(), 1);
}

TEST_F(UpdaterWindowTest, FailedSilentInstallOffersTheManualOne)
{
    home.WriteFile("fail", "");
    Describe(InstallerScript(home.path()), Reply());
    UpdaterWindow& w = Start();

    ASSERT_TRUE(Drive([&] { return w.getPanel().buttonsShown(); }));
    EXPECT_EQ(Message(), "Install failed.");
    EXPECT_FALSE(w.isCloseRequested());
    EXPECT_FALSE(QuitRequested());
    EXPECT_TRUE(w.isAlwaysOnTop());
    ASSERT_EQ(InstallerRuns().size(), 1u);
    EXPECT_EQ(InstallerRuns()[0], std::vector<std::string>{"/VERYSILENT"});

    // The confirmed installer is available again; a further announcement of
    // it requests no second install.
    ASSERT_TRUE(Drive([&] { return Status() == StatusInstallerAvailable; }));
    AnnounceChange();
    for (int tick = 0; tick < 10; ++tick)
        w.timerCallback();
    EXPECT_EQ(Status(), StatusInstallerAvailable);
    EXPECT_EQ(InstallerRuns().size(), 1u);
    EXPECT_EQ(Message(), "Install failed.");

    // "Launch Installer": the installer with its own interface, and the window
    // no longer on top of it.
    fs::remove(home / "fail");
    auto& panel = w.getPanel();
    juce::Button* launch = nullptr;
    for (juce::Component* child : panel.getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child); button && button->getButtonText() == "Launch Installer")
            launch = button;
    ASSERT_NE(launch, nullptr);
    panel.buttonClicked(launch);
    EXPECT_FALSE(w.isAlwaysOnTop());
    EXPECT_EQ(Status(), StatusInstallerStart);

    ASSERT_TRUE(Drive([&] { return w.isRelaunchRequested(); }));
    ASSERT_EQ(InstallerRuns().size(), 2u);
    EXPECT_TRUE(InstallerRuns()[1].empty()) << "the manual install got arguments";
    EXPECT_TRUE(QuitRequested());
}

TEST_F(UpdaterWindowTest, InstallCompleteDeletesTheInstallerAndAsksForTheRelaunch)
{
    Describe(InstallerScript(home.path()), Reply());
    UpdaterWindow& w = Start();

    // The confirm file exists once the download is verified.
    bool confirmed = false;
    ASSERT_TRUE(Drive([&] { return w.isRelaunchRequested(); },
                      [&] { confirmed = confirmed || fs::exists(Installer().string() + ".confirm"); }));
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(w.isCloseRequested());
    EXPECT_TRUE(QuitRequested());
    EXPECT_FALSE(fs::exists(Installer()));
    EXPECT_FALSE(fs::exists(Installer().string() + ".confirm"));
    ASSERT_EQ(InstallerRuns().size(), 1u);
    EXPECT_EQ(InstallerRuns()[0], std::vector<std::string>{"/VERYSILENT"});
}
}
