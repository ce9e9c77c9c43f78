// The Windows updater.exe under Wine, end to end: the Linux publish-release
// and resources-server serve a small Windows test product on loopback over
// HTTP or HTTPS, the updater runs in a throwaway Wine prefix on a virtual X
// server, downloads the installer into the prefix user's Downloads folder,
// runs it, and starts the product again. What the Windows programs saw is
// read back from the records they write.
#include "korvane/BucketHeader.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HiddenOpenGl.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/NsisInstaller.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestReleaseKey.h"
#include "tests/support/TextRecognizer.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WinePrefix.h"
#include "tests/support/XvfbSession.h"
#include "tests/support/x11/PointerClick.h"
#include "tests/support/x11/ScreenCapture.h"
#include "tests/support/x11/X11Display.h"
#include "tests/updater/e2e/UpdaterPanelView.h"
#include "updatemanager/src/report/RolloutBucket.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = boost::filesystem;
using namespace Korvane::Test;

namespace
{
const std::string Sku = "WINE-PRODUCT";
const std::string WindowName = "Auto Update";
const std::string InstallFailed = "Install failed.";
// Wine's first start of a program in a new prefix takes long on a busy machine.
constexpr std::chrono::seconds Patience{180};

// One start of a test program: its raw command line, its module path and
// the words the platform layer splits the command line into.
struct Start
{
    std::string command;
    std::string module;
    std::vector<std::string> words;
};

std::vector<Start> ReadStarts(const fs::path& file)
{
    std::vector<Start> starts;
    if (!fs::exists(file))
        return starts;
    std::istringstream in(ReadFile(file));
    Start start;
    for (std::string line; std::getline(in, line);)
    {
        if (line.empty())
        {
            starts.push_back(start);
            start = {};
        }
        else if (line.rfind("command=", 0) == 0)
            start.command = line.substr(8);
        else if (line.rfind("module=", 0) == 0)
            start.module = line.substr(7);
        else if (line.rfind("word=", 0) == 0)
            start.words.push_back(line.substr(5));
    }
    return starts;
}

std::string CurrentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A parameterised test's names hold '/', which must not make folders.
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/')
            c = '-';
    return name;
}

// A Windows Installer package of the product, made now with wixl: it
// installs the probe as product.exe under Program Files and writes its
// version into the registry. A failing one carries a launch condition that
// never holds, so msiexec ends with 1603. The package is 32-bit, so it lands
// in the 32-bit folder and registry view of the 64-bit prefix.
fs::path MakeMsiPackage(const fs::path& folder, const fs::path& product, bool failing)
{
    std::ostringstream source;
    source << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           << "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
           << "  <Product Id=\"*\" Name=\"Wine Package\" Language=\"1033\" Version=\"2.2.0\"\n"
           << "           Manufacturer=\"Korvane Test\" UpgradeCode=\"6A3F1C52-7D0B-4E59-9C4E-2B1D8F0A7E31\">\n"
           << "    <Package InstallerVersion=\"200\" Compressed=\"yes\" InstallScope=\"perMachine\"/>\n"
           << (failing ? "    <Condition Message=\"This package never installs.\">KORVANE_NEVER</Condition>\n" : "")
           << "    <Media Id=\"1\" Cabinet=\"product.cab\" EmbedCab=\"yes\"/>\n"
           << "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n"
           << "      <Directory Id=\"ProgramFilesFolder\">\n"
           << "        <Directory Id=\"INSTALLDIR\" Name=\"Wine Package\">\n"
           << "          <Component Id=\"Product\" Guid=\"0F6B2E1D-3C4A-4B5E-8D7F-1A2B3C4D5E6F\">\n"
           // wixl takes sources relative to the source file's folder only.
           << "            <File Id=\"ProductExe\" Name=\"product.exe\" Source=\"product.exe\" KeyPath=\"yes\"/>\n"
           << "            <RegistryValue Root=\"HKLM\" Key=\"Software\\Korvane Wine Package\" Name=\"Version\"\n"
           << "                           Type=\"string\" Value=\"2.2.0\"/>\n"
           << "          </Component>\n"
           << "        </Directory>\n"
           << "      </Directory>\n"
           << "    </Directory>\n"
           << "    <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"Product\"/></Feature>\n"
           << "  </Product>\n"
           << "</Wix>\n";
    fs::create_directories(folder);
    fs::copy_file(product, folder / "product.exe", fs::copy_options::overwrite_existing);
    std::ofstream((folder / "setup.wxs").string()) << source.str();
    ChildProcess::Run({"wixl", "-o", (folder / "setup.msi").string(), (folder / "setup.wxs").string()},
                      ChildProcess::InheritedEnvironment());
    return folder / "setup.msi";
}

class UpdaterWineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xvfb = new XvfbSession();
        prefix = new WinePrefix(WineLoader(), xvfb->Display());
    }

    static void TearDownTestSuite()
    {
        delete prefix;
        prefix = nullptr;
        delete xvfb;
        xvfb = nullptr;
    }

    UpdaterWineTest()
    {
        fs::create_directories(record);
        // The product to start again sits in a folder whose name has a space.
        fs::create_directories(productFolder);
        fs::copy_file(Program(), productFolder / "product.exe", fs::copy_options::overwrite_existing);
        if (fs::is_directory(prefix->Downloads()))
            for (const fs::directory_entry& entry : fs::directory_iterator(prefix->Downloads()))
                fs::remove_all(entry.path());
        // The prefix's user is shared by the suite: no test starts with a release remembered.
        fs::remove(RememberedRelease());
    }

    ~UpdaterWineTest() override
    {
        if (updater && !updater->HasExited())
        {
            updater->Signal(SIGKILL);
            updater->WaitForExit(std::chrono::seconds(10));
        }
        if (server)
            ReleaseBench::StopServer(*server);
        fs::remove_all(productFolder);
        if (::testing::Test::HasFailure())
            for (const char* name : {"updater.out", "updater.err"})
                if (fs::exists(dir / name))
                    std::cout << "--- " << name << " ---\n" << ReadFile(dir / name) << "\n";
    }

    static fs::path Program() { return fs::path(WindowsBinDir()) / "wine_probe.exe"; }

    // Where a signed updater.exe remembers the release it installed: beside
    // the kept installer, under the user's LocalAppData.
    static fs::path RememberedRelease()
    {
        return prefix->Downloads().parent_path() / "AppData" / "Local" / "Korvane" / "installers" /
               ("soft-" + std::string(Sku) + ".release");
    }

    // Whether the Windows build under test is 64-bit: its programs run under
    // wine64, the 32-bit ones under wine.
    static bool SixtyFourBit() { return fs::path(WineLoader()).filename() == "wine64"; }

    // Publishes installerSource as the product's installer, installerName
    // (signed with the tests' release key when signed), and serves the
    // releases folder over HTTP or HTTPS.
    void PublishAndServe(bool secure, bool signed_ = false)
    {
        const fs::path setup = bench.dir / "staging" / installerName;
        fs::create_directories(setup.parent_path());
        fs::copy_file(installerSource, setup);
        std::vector<std::string> publish = {"--sku", Sku, "--name", "Wine Product", "--installer", setup.string()};
        if (!publishedVersion.empty())
        {
            publish.push_back("--version");
            publish.push_back(publishedVersion);
        }
        if (signed_)
        {
            publish.push_back("--signing-key");
            publish.push_back(TestReleaseKey::WritePem(bench.dir / "release-key.pem").string());
        }
        const auto published = bench.Publish(publish);
        ASSERT_EQ(published.first, 0) << published.second;
        if (onPublished)
            onPublished();
        std::vector<std::string> tls;
        if (secure)
        {
            fs::create_directories(dir / "certificates");
            certificates = std::make_unique<TestCertificates>(dir / "certificates");
            const TestCertificates::Files files = certificates->Issue("server", {"127.0.0.1"});
            tls = {"--tls-cert", files.certificate, "--tls-key", files.privateKey};
            // OpenSSL's default trust file, which the updater's TLS set-up
            // loads beside its built-in authorities; the variable reaches the
            // Windows process through Wine.
            environment.push_back("SSL_CERT_FILE=" + WinePrefix::WindowsPath(certificates->TrustedCaFile()));
        }
        server = bench.StartServer(tls);
        ASSERT_EQ(bench.url.rfind(secure ? "https://127.0.0.1:" : "http://127.0.0.1:", 0), 0u) << bench.url;
    }

    std::vector<std::string> RelaunchWords() const { return relaunchWords; }

    void StartUpdater()
    {
        std::vector<std::string> arguments = {prefix->Loader(), (fs::path(WindowsBinDir()) / updaterProgram).string(),
                                              "--product-sku", Sku, "--server", bench.url, "--"};
        for (const std::string& word : RelaunchWords())
            arguments.push_back(word);
        ChildProcess::Options options;
        options.environment = prefix->Environment();
        options.environment.push_back("KORVANE_WINE_RECORD=" + WinePrefix::WindowsPath(record));
        // An extra entry replaces the prefix's own of the same name.
        for (const std::string& entry : environment)
        {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            options.environment.erase(std::remove_if(options.environment.begin(), options.environment.end(),
                                                     [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
                                      options.environment.end());
            options.environment.push_back(entry);
        }
        options.standardOutput = (dir / "updater.out").string();
        options.standardError = (dir / "updater.err").string();
        if (hiddenOpenGl)
            arguments = hiddenOpenGl->Wrap(arguments);
        updater = std::make_unique<ChildProcess>(arguments.front(), arguments, options);
    }

    // The window once it is mapped; a screenshot of it is saved as label.
    bool WaitForWindow(const std::string& label)
    {
        if (x11.WaitForWindow(WindowName, Patience, [this] { return updater->HasExited(); }) == 0)
        {
            // A crash ends the process at once (the prefix shows no crash
            // dialog): say so, and what it printed follows the test.
            const std::optional<int> code = updater->WaitForExit(std::chrono::milliseconds(0));
            ADD_FAILURE() << (code ? "the updater ended with exit code " + std::to_string(*code) +
                                         " before its window was mapped"
                                   : std::string("the updater window was never mapped"));
            return false;
        }
        view = std::make_unique<UpdaterPanelView>(x11, WindowName);
        // Mapped is not yet painted: wait for the first message to show.
        // A short update may end before a paint is caught: then nothing is saved.
        RgbImage shown;
        WaitFor(
            [&] {
                const RgbImage image = view->Grab();
                // A window not painted yet is black, which reads as a letter or two.
                if (UpdaterPanelView::LaidOut(image) &&
                    TextRecognizer::Simplified(UpdaterPanelView::Message(image)).size() >= 3)
                {
                    shown = image;
                    return true;
                }
                return updater->HasExited();
            },
            Patience);
        Save(shown, label);
        return true;
    }

    void Save(const RgbImage& image, const std::string& label) const
    {
        if (image.Empty())
            return;
        fs::create_directories(WineScreenshots());
        ScreenCapture::SavePng(image, (fs::path(WineScreenshots()) / (CurrentTestName() + "-" + label + ".png")).string());
    }

    // A normal end: the installer ran silently from Downloads and installed
    // the product, installer and confirm file are gone, the product was
    // started with its words and the updater ended with 0.
    void ExpectCompleteUpdate()
    {
        const std::optional<int> code = updater->WaitForExit(Patience);
        ASSERT_TRUE(code.has_value()) << "the updater did not end";
        EXPECT_EQ(*code, 0);

        const std::vector<Start> installs = ReadStarts(record / "setup.txt");
        ASSERT_EQ(installs.size(), 1u);
        const Start& install = installs.front();
        const std::string downloaded = "\\Downloads\\setup.exe";
        EXPECT_EQ(install.module.rfind("C:\\users\\", 0), 0u) << install.module;
        EXPECT_EQ(install.module.size() - install.module.rfind(downloaded), downloaded.size()) << install.module;
        EXPECT_EQ(install.command, "\"" + install.module + "\" /VERYSILENT");
        EXPECT_EQ(install.words, (std::vector<std::string>{install.module, "/VERYSILENT"}));
        EXPECT_EQ(ReadFile(record / "installed" / "product.txt"), "2.0\n");

        EXPECT_FALSE(fs::exists(prefix->Downloads() / "setup.exe"));
        EXPECT_FALSE(fs::exists(prefix->Downloads() / "setup.exe.confirm"));

        // The updater ends as soon as it has started the product.
        ASSERT_TRUE(WaitFor([this] { return !ReadStarts(record / "product.txt").empty(); }, Patience))
            << "the product was not started again";
        const Start product = ReadStarts(record / "product.txt").front();
        EXPECT_EQ(product.command, "\"C:\\My Product\\product.exe\" first second");
        EXPECT_EQ(product.words, (std::vector<std::string>{"C:\\My Product\\product.exe", "first", "second"}));
    }

    // A member of the product's one served entry; empty without one.
    std::string Served(const std::string& member) const
    {
        const std::vector<boost::property_tree::ptree> entries =
            ReleaseBench::Entries(HttpProbe::Fetch(bench.url + "/api/resources/soft/" + Sku + "/windows/latest").body);
        EXPECT_EQ(entries.size(), 1u);
        return entries.size() == 1 ? entries.front().get<std::string>(member, "") : "";
    }

    // Starts the updater and waits for its end, with exit code 0.
    void UpdateToTheEnd()
    {
        StartUpdater();
        EXPECT_TRUE(WaitForWindow("window"));
        const std::optional<int> code = updater->WaitForExit(Patience);
        ASSERT_TRUE(code.has_value()) << "the updater did not end";
        EXPECT_EQ(*code, 0);
    }

    // After an install by a real installer: the download and its confirm
    // file are gone, and the installed product was started with its words.
    void ExpectInstalledProductStarted(const std::string& product)
    {
        EXPECT_FALSE(fs::exists(prefix->Downloads() / installerName));
        EXPECT_FALSE(fs::exists(prefix->Downloads() / (installerName + ".confirm")));
        ASSERT_TRUE(WaitFor([this] { return !ReadStarts(record / "product.txt").empty(); }, Patience))
            << "the installed product was not started";
        const Start started = ReadStarts(record / "product.txt").front();
        EXPECT_EQ(started.module, product);
        EXPECT_EQ(started.words, (std::vector<std::string>{product, "first", "second"}));
    }

    // An update whose silent install fails (the probe ends with 3): the
    // window shows "Install failed." with both buttons and no bar, the
    // installer stays for "Launch Installer", and "Quit" ends the updater with 0.
    void UpdateWithFailingInstaller()
    {
        environment.push_back("KORVANE_WINE_SETUP_EXIT=3");
        PublishAndServe(false);
        if (HasFatalFailure())
            return;
        StartUpdater();
        ExpectInstallFailed();
        if (HasFatalFailure())
            return;

        const std::vector<Start> installs = ReadStarts(record / "setup.txt");
        ASSERT_EQ(installs.size(), 1u);
        EXPECT_EQ(installs.front().words.at(1), "/VERYSILENT");
        EXPECT_FALSE(fs::exists(record / "installed"));
        QuitAfterFailedInstall();
    }

    // The window ends showing "Install failed." with both buttons and no
    // bar; the installer stays in Downloads for "Launch Installer".
    void ExpectInstallFailed()
    {
        ASSERT_TRUE(WaitForWindow("window"));

        RgbImage shown;
        std::string lastRead;
        WaitFor(
            [&] {
                const RgbImage image = view->Grab();
                if (!UpdaterPanelView::LaidOut(image) || !UpdaterPanelView::ButtonsShown(image))
                    return updater->HasExited();
                lastRead = UpdaterPanelView::Message(image);
                if (TextRecognizer::Simplified(lastRead) != TextRecognizer::Simplified(InstallFailed))
                    return false;
                shown = image;
                return true;
            },
            Patience);
        ASSERT_FALSE(shown.Empty()) << "no \"Install failed.\" with both buttons; last read: \"" << lastRead << "\"";
        Save(shown, "install-failed");
        EXPECT_FALSE(UpdaterPanelView::BarShown(shown));
        EXPECT_TRUE(fs::exists(prefix->Downloads() / installerName));
    }

    // "Quit" on the failed install ends the updater with 0 and starts nothing.
    void QuitAfterFailedInstall()
    {
        PointerClick(x11).At(view->QuitButton().x, view->QuitButton().y);
        const std::optional<int> code = updater->WaitForExit(Patience);
        ASSERT_TRUE(code.has_value()) << "\"Quit\" did not end the updater";
        EXPECT_EQ(*code, 0);
        EXPECT_TRUE(ReadStarts(record / "product.txt").empty());
    }

    static XvfbSession* xvfb;
    static WinePrefix* prefix;

    TempDir dir;
    const fs::path record = dir / "record";
    const fs::path productFolder = prefix->DriveC() / "My Product";
    ReleaseBench bench{TestBinDir()};
    X11Display x11{xvfb->Display()};
    std::vector<std::string> environment; // extra entries for the updater
    std::string updaterProgram = "updater.exe";
    fs::path installerSource = Program();
    std::string installerName = "setup.exe";
    std::string publishedVersion = "2.0"; // empty: publish-release reads the installer's
    std::unique_ptr<HiddenOpenGl> hiddenOpenGl; // set: the updater starts without OpenGL
    std::vector<std::string> relaunchWords = {"\"C:\\My Product\\product.exe\"", "first", "second"};
    std::function<void()> onPublished; // runs between the publish and the server's start
    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<CapturedChildProcess> server;
    std::unique_ptr<ChildProcess> updater;
    std::unique_ptr<UpdaterPanelView> view;
};

XvfbSession* UpdaterWineTest::xvfb = nullptr;
WinePrefix* UpdaterWineTest::prefix = nullptr;

class UpdaterWineTransportTest : public UpdaterWineTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(UpdaterWineTransportTest, UpdatesInstallsAndStartsTheProductAgain)
{
    PublishAndServe(GetParam());
    if (HasFatalFailure())
        return;
    StartUpdater();
    EXPECT_TRUE(WaitForWindow("window"));
    ExpectCompleteUpdate();
}

INSTANTIATE_TEST_SUITE_P(Transports, UpdaterWineTransportTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

// The rollout bucket goes with the resources request, derived from the
// prefix's own MachineGuid (Windows keeps it in the 64-bit view); the
// identifier itself is never sent.
TEST_F(UpdaterWineTest, SendsTheRolloutBucketOfThePrefixsMachineGuid)
{
    const std::string guid = prefix->RegistryText("HKLM\\SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", 64);
    ASSERT_FALSE(guid.empty()) << "the prefix has no MachineGuid";
    TestHttpServer resources;
    // Nothing to update: the updater ends at once with 1 after the request.
    resources.Serve("/api/resources/soft/" + Sku + "/windows/latest", Reply::Of("{\"resources\":[]}"));
    bench.url = resources.Url("");
    StartUpdater();
    const std::optional<int> code = updater->WaitForExit(Patience);
    ASSERT_TRUE(code.has_value()) << "the updater did not end";
    EXPECT_EQ(*code, 1);
    const std::vector<RecordedRequest> requests = resources.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Count(Korvane::kBucketHeaderName), 1);
    EXPECT_EQ(requests[0].Header(Korvane::kBucketHeaderName),
              std::to_string(Korvane::UpdateManager::RolloutBucket::Derive(guid, Sku)))
        << "MachineGuid " << guid;
    for (const auto& [name, value] : requests[0].headers)
        EXPECT_EQ(value.find(guid), std::string::npos) << name;
    // It names itself as the Windows updater, with the machine's architecture.
    const std::string agent = requests[0].Header("User-Agent");
    EXPECT_TRUE(std::regex_match(agent, std::regex("Korvane-Updater/[0-9.]+ \\(Windows [0-9]+\\.[0-9]+; (x86|x64|arm64)\\)")))
        << agent;
}

TEST_F(UpdaterWineTest, FailingInstallerShowsInstallFailedWithBothButtons)
{
    UpdateWithFailingInstaller();
}

// Where DXGI cannot start (Wine without OpenGL of the program's width, as on
// a fresh machine; a driverless or remote Windows session), the window still
// opens, repaints through the update and answers its buttons.
TEST_F(UpdaterWineTest, WindowWorksWhereDisplayServicesCannotStart)
{
    hiddenOpenGl = std::make_unique<HiddenOpenGl>(SixtyFourBit());
    if (!hiddenOpenGl->Unavailable().empty())
        GTEST_SKIP() << hiddenOpenGl->Unavailable();
    // Wine's own word that the factory failed shows that the case is real.
    environment.push_back("WINEDEBUG=-all,warn+dxgi");
    UpdateWithFailingInstaller();
    const std::string printed = ReadFile(dir / "updater.err");
    EXPECT_NE(printed.find("Failed to initialize factory"), std::string::npos) << "DXGI started after all";
    EXPECT_EQ(printed.find("Unhandled"), std::string::npos);
}

// updater.exe built with the tests' release key installs a release signed
// with it as any other.
TEST_F(UpdaterWineTest, SignedUpdateInstallsAndStartsTheProductAgain)
{
    updaterProgram = "updater-test-signed.exe";
    PublishAndServe(false, true);
    if (HasFatalFailure())
        return;
    StartUpdater();
    EXPECT_TRUE(WaitForWindow("window"));
    ExpectCompleteUpdate();
}

// Once signed 2.0 is installed, the signed 1.0 answer that a host kept from
// before is replayed: refused at once with exit code 1, nothing downloaded or run.
TEST_F(UpdaterWineTest, SignedUpdaterRefusesAReplayedOlderRelease)
{
    updaterProgram = "updater-test-signed.exe";
    const fs::path older = bench.dir / "1.0" / "setup.exe";
    fs::create_directories(older.parent_path());
    fs::copy_file(Program(), older);
    const auto published =
        bench.Publish({"--sku", Sku, "--installer", older.string(), "--version", "1.0", "--signing-key",
                       TestReleaseKey::WritePem(bench.dir / "release-key.pem").string()});
    ASSERT_EQ(published.first, 0) << published.second;
    auto first = bench.StartServer();
    const HttpAnswer kept = HttpProbe::Fetch(bench.url + "/api/resources/soft/" + Sku + "/windows/latest");
    ASSERT_EQ(kept.status, 200);
    ASSERT_EQ(ReleaseBench::StopServer(*first), 0);

    PublishAndServe(false, true);
    if (HasFatalFailure())
        return;
    StartUpdater();
    EXPECT_TRUE(WaitForWindow("window"));
    ExpectCompleteUpdate();
    ASSERT_TRUE(fs::exists(RememberedRelease()));
    EXPECT_NE(ReadFile(RememberedRelease()).find("\nversion=2.0\n"), std::string::npos);

    TestHttpServer replay;
    replay.Serve("/api/resources/soft/" + std::string(Sku) + "/windows/latest", Reply::Of(kept.body));
    bench.url = replay.Url("");
    fs::remove_all(record / "installed");
    StartUpdater();
    const std::optional<int> code = updater->WaitForExit(Patience);
    ASSERT_TRUE(code.has_value()) << "the updater did not end";
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(ReadStarts(record / "setup.txt").size(), 1u) << "an installer ran again";
    EXPECT_FALSE(fs::exists(record / "installed"));
    EXPECT_FALSE(fs::exists(prefix->Downloads() / "setup.exe"));
}

// A signed installer swapped on the host for a program of the same size that
// installs something else: the server measures the new file afresh, so size
// and MD5 fit it, the signed SHA-256 does not. It is downloaded, refused,
// deleted and never run; the update ends as failed, with exit code 0.
TEST_F(UpdaterWineTest, SignedInstallerSwappedOnTheHostIsNeverRun)
{
    updaterProgram = "updater-test-signed.exe";
    PublishAndServe(false, true);
    if (HasFatalFailure())
        return;
    fs::path served;
    for (fs::recursive_directory_iterator it(fs::path(bench.releases) / "installers"), end; it != end; ++it)
        if (it->path().filename() == "setup.exe")
            served = it->path();
    ASSERT_FALSE(served.empty());
    std::string swapped = ReadFile(served);
    const std::size_t at = swapped.find("2.0\n");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(swapped.find("2.0\n", at + 1), std::string::npos);
    swapped.replace(at, 4, "6.6\n");
    fs::remove(served);
    std::ofstream(served.string(), std::ios::binary) << swapped;

    StartUpdater();
    const std::optional<int> code = updater->WaitForExit(Patience);
    ASSERT_TRUE(code.has_value()) << "the updater did not end";
    EXPECT_EQ(*code, 0);
    // A line is written just after its answer has gone out.
    EXPECT_TRUE(WaitFor([&] { return ReadFile(bench.accessLog).find("/setup.exe\" 200 ") != std::string::npos; },
                        std::chrono::seconds(10)))
        << "downloaded, then refused";
    EXPECT_TRUE(ReadStarts(record / "setup.txt").empty()) << "the swapped installer ran";
    EXPECT_FALSE(fs::exists(record / "installed"));
    EXPECT_FALSE(fs::exists(prefix->Downloads() / "setup.exe"));
    EXPECT_FALSE(fs::exists(prefix->Downloads() / "setup.exe.confirm"));
    // Nothing was installed: the product is started again as it was.
    EXPECT_TRUE(WaitFor([&] { return ReadStarts(record / "product.txt").size() == 1; }, Patience))
        << "the product was not started again after the failed update";
}

// The product's path and words hold letters outside ASCII (and one outside
// the code page): they reach it as given.
TEST_F(UpdaterWineTest, StartsAProductWhosePathAndWordsAreNotAscii)
{
    const fs::path folder = prefix->DriveC() / "Prod\xc3\xbc" "ct";
    fs::create_directories(folder);
    fs::copy_file(Program(), folder / "target.exe", fs::copy_options::overwrite_existing);
    const std::string target = "C:\\Prod\xc3\xbc" "ct\\target.exe";
    relaunchWords = {target, "x", "Gr\xc3\xbc\xc3\x9f" "e", "\xe6\x97\xa5\xe6\x9c\xac"};
    PublishAndServe(false);
    if (HasFatalFailure())
        return;
    StartUpdater();
    const std::optional<int> code = updater->WaitForExit(Patience);
    ASSERT_TRUE(code.has_value()) << "the updater did not end";
    EXPECT_EQ(*code, 0);
    ASSERT_TRUE(WaitFor([this] { return !ReadStarts(record / "target.txt").empty(); }, Patience))
        << "the product was not started again";
    const Start product = ReadStarts(record / "target.txt").front();
    EXPECT_EQ(product.words, relaunchWords);
    EXPECT_EQ(product.module, target);
    fs::remove_all(folder);
}

// A file name the server chooses that Windows would read as a drive, a stream
// or a device is refused before anything is downloaded.
TEST_F(UpdaterWineTest, ServerChosenNameThatWindowsReservesIsRefused)
{
    TestHttpServer files;
    files.Serve("/files/C:evil-b.exe", Reply::Of(ReadFile(Program())));
    boost::property_tree::ptree entry;
    entry.put("product_sku", Sku);
    entry.put("name", "Wine Product");
    entry.put("version", "2.0");
    entry.put("permalink", files.Url("/files/C:evil-b.exe"));
    entry.put("size", std::to_string(fs::file_size(Program())));
    entry.put("checksum", "0123456789abcdef0123456789abcdef");
    boost::property_tree::ptree entries;
    entries.push_back({"", entry});
    boost::property_tree::ptree answer;
    answer.add_child("resources", entries);
    std::ostringstream text;
    boost::property_tree::write_json(text, answer);
    files.Serve("/api/resources/soft/" + Sku + "/windows/latest", Reply::Of(text.str()));
    bench.url = files.Url("");

    StartUpdater();
    const std::optional<int> code = updater->WaitForExit(Patience);
    ASSERT_TRUE(code.has_value()) << "the updater did not end";
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(files.RequestCount(), 1u) << "only the resources request";
    EXPECT_TRUE(ReadStarts(record / "evil-b.txt").empty());
    EXPECT_TRUE(ReadStarts(record / "C:evil-b.txt").empty());
    if (fs::is_directory(prefix->Downloads()))
    {
        EXPECT_TRUE(fs::is_empty(prefix->Downloads()));
    }
}

// Without SSL_CERT_FILE, the authority is trusted because Windows trusts it:
// it is in the prefix's "ROOT" store.
TEST_F(UpdaterWineTest, TrustsWhatTheWindowsCertificateStoreTrusts)
{
    PublishAndServe(true);
    if (HasFatalFailure())
        return;
    // The server's authority reaches the updater through the store only.
    environment.clear();
    ChildProcess::Options options;
    options.environment = prefix->Environment();
    ChildProcess trust(prefix->Loader(),
                       {prefix->Loader(), (fs::path(WindowsBinDir()) / "trust_ca.exe").string(),
                        WinePrefix::WindowsPath(certificates->TrustedCaFile())},
                       options);
    const std::optional<int> trusted = trust.WaitForExit(Patience);
    ASSERT_TRUE(trusted.has_value());
    ASSERT_EQ(*trusted, 0) << "the authority could not be put into the store";

    StartUpdater();
    EXPECT_TRUE(WaitForWindow("window"));
    ExpectCompleteUpdate();
}

// An installer made by a real tool: NSIS, from a script in the style of its
// own examples, which runs silently only when started with "/S".
// publish-release recognises it and publishes "/S" without being told; the
// updater runs it silently with those words, it installs the product under
// Program Files and writes a registry value, and the updater starts the
// installed product with its words. The version came from its resource.
TEST_F(UpdaterWineTest, InstallsAnNsisInstallerWithItsOwnSilentWordsAndStartsTheInstalledProduct)
{
    const bool wide = SixtyFourBit();
    const std::string programFiles = wide ? "Program Files" : "Program Files (x86)";
    const fs::path installed = prefix->DriveC() / programFiles / "Wine Product";
    const std::string product = "C:\\" + programFiles + "\\Wine Product\\product.exe";
    installerSource = MakeNsisInstaller(dir / "nsis", Program(), wide);
    publishedVersion.clear();
    relaunchWords = {"\"" + product + "\"", "first", "second"};
    PublishAndServe(false);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(Served("version"), "2.1.0.0");
    EXPECT_EQ(Served("silent"), "/S");

    // Started with any other words, the installer would open its wizard and
    // wait there: that is a failure at once.
    StartUpdater();
    EXPECT_TRUE(WaitForWindow("window"));
    ASSERT_EQ(x11.WaitForWindow("Wine Product Setup", Patience, [this] { return updater->HasExited(); }), 0u)
        << "the installer opened its wizard";
    const std::optional<int> code = updater->WaitForExit(Patience);
    ASSERT_TRUE(code.has_value()) << "the updater did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(fs::is_regular_file(installed / "product.exe"));
    EXPECT_TRUE(fs::is_regular_file(installed / "uninstall.exe"));
    EXPECT_EQ(prefix->RegistryText("HKLM\\Software\\Korvane Wine Product", "Version", wide ? 64 : 32), "2.1.0.0");
    ExpectInstalledProductStarted(product);
}

// The silent words of a signed release are signed: a host that changes them
// in the record (here "/S" to words that would also skip NSIS's CRC check)
// gets the release refused by the signed updater before anything is
// downloaded, so the installer never runs with them.
TEST_F(UpdaterWineTest, SignedReleaseWhoseSilentWordsWereChangedOnTheHostIsRefused)
{
    updaterProgram = "updater-test-signed.exe";
    installerSource = MakeNsisInstaller(dir / "nsis", Program(), SixtyFourBit());
    publishedVersion.clear();
    onPublished = [this] {
        const fs::path released = fs::path(bench.releases) / "channels" / "stable" / Sku / "release.json";
        std::string text = ReadFile(released);
        const std::size_t at = text.find("\"/S\"");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, 4, "\"/S /NCRC\"");
        std::ofstream(released.string(), std::ios::binary | std::ios::trunc) << text;
    };
    PublishAndServe(false, true);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(Served("silent"), "/S /NCRC");

    StartUpdater();
    const std::optional<int> code = updater->WaitForExit(Patience);
    ASSERT_TRUE(code.has_value()) << "the updater did not end";
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(ReadFile(bench.accessLog).find("/setup.exe"), std::string::npos) << "nothing is downloaded";
    EXPECT_FALSE(fs::exists(prefix->DriveC() / (SixtyFourBit() ? "Program Files" : "Program Files (x86)") /
                            "Wine Product"));
    EXPECT_TRUE(ReadStarts(record / "product.txt").empty());
}

// A Windows Installer package made by wixl: the updater installs it with
// Wine's msiexec, silently; the product lands under Program Files with its
// registry value, and the installed product is started with its words.
TEST_F(UpdaterWineTest, InstallsAWindowsInstallerPackageThroughMsiexec)
{
    const std::string product = "C:\\Program Files (x86)\\Wine Package\\product.exe";
    installerSource = MakeMsiPackage(dir / "msi", Program(), false);
    installerName = "setup.msi";
    relaunchWords = {"\"" + product + "\"", "first", "second"};
    updaterProgram = "updater-test-signed.exe";
    PublishAndServe(false, true);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(Served("kind"), "msi");

    UpdateToTheEnd();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(fs::is_regular_file(prefix->DriveC() / "Program Files (x86)" / "Wine Package" / "product.exe"));
    EXPECT_EQ(prefix->RegistryText("HKLM\\Software\\Korvane Wine Package", "Version", 32), "2.2.0");
    ExpectInstalledProductStarted(product);
}

// A package whose install fails (msiexec ends with 1603) is a failed install:
// "Install failed." with both buttons, the package kept for "Launch Installer".
TEST_F(UpdaterWineTest, FailingWindowsInstallerPackageShowsInstallFailedWithBothButtons)
{
    installerSource = MakeMsiPackage(dir / "msi", Program(), true);
    installerName = "setup.msi";
    PublishAndServe(false);
    if (HasFatalFailure())
        return;
    StartUpdater();
    ExpectInstallFailed();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(ReadStarts(record / "product.txt").empty());
    QuitAfterFailedInstall();
}

// A virus scanner's hold: a helper opens the verified download without
// sharing before the installer is started and keeps it 3 s. The start that
// fails meanwhile is tried again, and the update completes.
TEST_F(UpdaterWineTest, InstallerHeldByAnotherProcessIsStartedOnceLetGo)
{
    PublishAndServe(false);
    if (HasFatalFailure())
        return;
    ChildProcess::Options options;
    options.environment = prefix->Environment();
    options.environment.push_back("KORVANE_WINE_RECORD=" + WinePrefix::WindowsPath(record));
    ChildProcess holder(prefix->Loader(),
                        {prefix->Loader(), (fs::path(WindowsBinDir()) / "hold_file.exe").string(),
                         WinePrefix::WindowsPath(prefix->Downloads() / "setup.exe"), "3000"},
                        options);
    StartUpdater();
    EXPECT_TRUE(WaitForWindow("window"));
    ExpectCompleteUpdate();
    const std::optional<int> held = holder.WaitForExit(Patience);
    ASSERT_TRUE(held.has_value()) << "the holder did not end";
    EXPECT_EQ(*held, 0);
    EXPECT_EQ(ReadFile(record / "hold.txt"), "held=early\nreleased\n") << "the file was not held before the start";
}
}

// A delta update: the prefix user's installer cache holds release 1.0, so
// updater.exe fetches only the patch to 2.0, rebuilds setup.exe in Downloads,
// runs it and keeps it in the cache for the next update.
TEST_F(UpdaterWineTest, RebuildsTheInstallerFromAPatchAndKeepsIt)
{
    // Two releases of the probe that differ in their tail, which Windows ignores.
    const std::string probe = ReadFile(Program());
    const std::string older = probe + std::string(300000, 'a');
    const std::string newer = probe + std::string(299000, 'a') + std::string(1000, 'b');
    const fs::path first = bench.dir / "1.0" / "setup.exe";
    fs::create_directories(first.parent_path());
    std::ofstream(first.string(), std::ios::binary) << older;
    const auto published = bench.Publish({"--sku", Sku, "--installer", first.string(), "--version", "1.0"});
    ASSERT_EQ(published.first, 0) << published.second;
    installerSource = bench.dir / "2.0.exe";
    std::ofstream(installerSource.string(), std::ios::binary) << newer;
    const fs::path cached = prefix->Downloads().parent_path() / "AppData" / "Local" / "Korvane" / "installers" /
                            ("soft-" + std::string(Sku) + ".installer");
    fs::create_directories(cached.parent_path());
    std::ofstream(cached.string(), std::ios::binary) << older;

    PublishAndServe(false);
    if (HasFatalFailure())
        return;
    StartUpdater();
    EXPECT_TRUE(WaitForWindow("window"));
    ExpectCompleteUpdate();
    EXPECT_EQ(ReadFile(cached), newer);
    EXPECT_FALSE(fs::exists(prefix->Downloads() / "setup.exe.patch"));
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
    server.reset();
    const std::string log = ReadFile(bench.accessLog);
    EXPECT_NE(log.find(".zst\" 200 "), std::string::npos) << log;
    EXPECT_EQ(log.find("/setup.exe\" 200 "), std::string::npos) << log;
}
