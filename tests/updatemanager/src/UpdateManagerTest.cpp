#include "updatemanager/src/UpdateManager.h"

#include "common/IEventListener.h"
#include "common/WindowsCommandLine.h"
#include "common/platform/TextConversion.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/TestReleaseKey.h"
#include "updatemanager/src/verify/FileDigest.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/Zip/Compress.h>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;
using namespace Korvane::UpdateManager;
using Korvane::IEventListener;
using Korvane::Platform::ToUtf8;
using Korvane::Test::LogCapture;
using Korvane::Test::ReadFile;
using Korvane::Test::Reply;
using Korvane::Test::TempDir;
using Korvane::Test::TestCertificates;
using Korvane::Test::TestHttpServer;

namespace
{
// The manager's downloads and the HTTPS tests need a trusted throwaway CA before
// the first manager sets TLS up for the process.
class TrustedTestCa : public ::testing::Environment
{
public:
    void SetUp() override
    {
        folder = std::make_unique<TempDir>();
        certificates = std::make_unique<TestCertificates>(folder->path());
        Korvane::Test::SetEnvironment("SSL_CERT_FILE", certificates->TrustedCaFile());
        server = certificates->Issue("server", {"127.0.0.1"});
    }
    void TearDown() override
    {
        certificates.reset();
        folder.reset();
    }

    static inline std::unique_ptr<TempDir> folder;
    static inline std::unique_ptr<TestCertificates> certificates;
    static inline TestCertificates::Files server;
};
[[maybe_unused]] ::testing::Environment* const trustedTestCa = ::testing::AddGlobalTestEnvironment(new TrustedTestCa);

// Opens the manager's internal steps to the tests.
class TestManager : public UpdateManager
{
public:
    using UpdateManager::UpdateManager;
    using UpdateManager::DumpLocalData;
    using UpdateManager::GetDownloadPath;
    using UpdateManager::ProcessProductInfo;
};

// Records every event with the product's status at that moment; onChange lets
// a test react inside the pass, as the window does.
class Recorder : public IEventListener<ProductListChangedEvent>,
                 public IEventListener<ProductChangedEvent>,
                 public IEventListener<DownloadProgressEvent>,
                 public IEventListener<InstallFinishedEvent>
{
public:
    explicit Recorder(UpdateManager& manager) : manager(manager)
    {
        manager.AddListener(static_cast<IEventListener<ProductListChangedEvent>*>(this));
        manager.AddListener(static_cast<IEventListener<ProductChangedEvent>*>(this));
        manager.AddListener(static_cast<IEventListener<DownloadProgressEvent>*>(this));
        manager.AddListener(static_cast<IEventListener<InstallFinishedEvent>*>(this));
    }

    void OnEvent(const ProductListChangedEvent&) override { ++listChanges; }
    void OnEvent(const ProductChangedEvent& event) override
    {
        changes.emplace_back(event.key, manager.products.at(event.key).installer.status.load());
        if (onChange)
            onChange(event.key, changes.back().second);
    }
    void OnEvent(const DownloadProgressEvent& event) override { progress.push_back(event); }
    void OnEvent(const InstallFinishedEvent& event) override { finished.push_back(event); }

    // The statuses announced for key, repeats folded.
    std::vector<std::string> Statuses(const ProductKey& key) const
    {
        std::vector<std::string> names;
        for (const auto& [changed, status] : changes)
            if (changed == key && (names.empty() || names.back() != StatusName(status)))
                names.push_back(StatusName(status));
        return names;
    }

    UpdateManager& manager;
    int listChanges = 0;
    std::vector<std::pair<ProductKey, int32_t>> changes;
    std::vector<DownloadProgressEvent> progress;
    std::vector<InstallFinishedEvent> finished;
    std::function<void(const ProductKey&, int32_t)> onChange;
};

std::string Md5(const std::string& data)
{
    Poco::MD5Engine md5;
    md5.update(data);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

struct Release
{
    std::string id;
    std::string version = "2.0";
    std::string permalink;
    std::string content; // gives size and checksum
    std::string checksum; // instead of the content's
};

pt::ptree Entry(const Release& release)
{
    pt::ptree entry;
    entry.put("product_sku", release.id);
    entry.put("name", release.id);
    entry.put("version", release.version);
    entry.put("permalink", release.permalink);
    entry.put("resources_site_link", "https://example.invalid/" + release.id);
    entry.put("size", std::to_string(release.content.size()));
    entry.put("checksum", release.checksum.empty() ? Md5(release.content) : release.checksum);
    return entry;
}

std::string Answer(const std::vector<pt::ptree>& entries)
{
    pt::ptree list;
    for (const pt::ptree& entry : entries)
        list.push_back({"", entry});
    pt::ptree root;
    root.add_child("resources", list);
    std::ostringstream text;
    pt::write_json(text, root, false);
    return text.str();
}

std::string ResourcesPath(const std::string& type, const std::string& ids)
{
    return "/api/resources/" + type + "/" + ids + "/windows/latest";
}

std::string ConfirmText(const std::string& content, const std::string& extension)
{
    return "{\n    \"size\": \"" + std::to_string(content.size()) + "\",\n    \"checksum\": \"" + Md5(content) +
           "\",\n    \"extension\": \"" + extension + "\"\n}\n";
}

bool Contains(const std::vector<std::string>& messages, const std::string& message)
{
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Every argument vector the install probe recorded, argv[0] included.
std::vector<std::vector<std::string>> ProbeRuns(const fs::path& file)
{
    std::vector<std::vector<std::string>> runs;
    std::istringstream in(fs::exists(file) ? ReadFile(file) : "");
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

class UpdateManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the manager and its install thread exist.
        downloadsFolder = Korvane::Test::UseDownloadsFolderIn(home.path().string());
        Remember("KORVANE_INSTALL_PROBE_OUT", (home / "probe-runs.txt").string());
    }

    void TearDown() override
    {
        home.WriteFile("release", ""); // lets a blocking installer end
        manager.reset();
        for (const auto& [name, value] : saved)
            value ? Korvane::Test::SetEnvironment(name, *value) : Korvane::Test::UnsetEnvironment(name);
        downloadsFolder.reset();
    }

    void Remember(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        Korvane::Test::SetEnvironment(name, value);
    }

    TestManager& Manager(const std::string& serverUrl, const std::string& scannerPath = {},
                         const ReleaseVerifier& verifier = ReleaseVerifier())
    {
        recorder.reset();
        manager.reset();
        manager = std::make_unique<TestManager>(scannerPath, serverUrl, verifier);
        recorder = std::make_unique<Recorder>(*manager);
        return *manager;
    }

    fs::path Downloads() const { return home / "Downloads"; }

    // Registers the product as the window does: its id as name, version "0.0".
    void Register(const std::string& id, const std::string& type = ProductTypeSoft)
    {
        manager->AddProduct(LocalProductInfo(ProductKey(id, type), id, "0.0"));
    }

    const ProductInfo& Product(const std::string& id) const { return manager->products.at(ProductKey(id, "soft")); }
    std::string Status(const std::string& id) const { return StatusName(Product(id).installer.status.load()); }

    // The window's timer: both passes every 50 ms until done, within a generous deadline.
    bool Drive(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            manager->ProcessStates();
            manager->ProcessCompletedInstalls();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // A download ended in one of these stays there until someone asks again:
    // a wait for another status ends at once.
    bool Settled(const std::string& id) const
    {
        const int32_t status = Product(id).installer.status.load();
        return status == StatusDownloadError || status == StatusDownloadInterrupted || status == StatusDownloadPaused;
    }

    // Drives a download to its outcome, which must be status.
    ::testing::AssertionResult DriveUntilStatus(const std::string& id, int32_t status)
    {
        Drive([&] { return Product(id).installer.status.load() != StatusDownloadInProgress; });
        if (Product(id).installer.status.load() == status)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << id << " is " << Status(id) << ", not " << StatusName(status);
    }

    TempDir home;
    std::shared_ptr<void> downloadsFolder;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    std::unique_ptr<TestManager> manager;
    std::unique_ptr<Recorder> recorder;
};

// ---------------------------------------------------------------------------
// A whole update, driven as the window drives it.

struct Road
{
    std::string name;
    bool https;
    bool zip;
    std::string installerArguments;
    int32_t installOutcome;
    bool success;
    std::string silentArgs = {}; // the answer's words, a part of a Windows command line
};

void PrintTo(const Road& road, std::ostream* out)
{
    *out << road.name;
}

class WholeUpdateTest : public UpdateManagerTest, public ::testing::WithParamInterface<Road>
{
};

std::string ZipWithVersionFile(const std::string& version)
{
    std::ostringstream archive;
    Poco::Zip::Compress compress(archive, true);
    std::istringstream file("{\"version\": \"" + version + "\"}");
    compress.addFile(file, Poco::DateTime(), Poco::Path("version.json"));
    compress.close();
    return archive.str();
}

TEST_P(WholeUpdateTest, FromRegistrationToInstallComplete)
{
    const Road& road = GetParam();
    LogCapture log({"update_manager"});
    std::unique_ptr<TestHttpServer> server =
        road.https ? std::make_unique<TestHttpServer>(
                         TestHttpServer::Tls{TrustedTestCa::server.certificate, TrustedTestCa::server.privateKey})
                   : std::make_unique<TestHttpServer>();

    const std::string fileName = road.zip ? "product.zip" : "setup.exe";
    const std::string content =
        road.zip ? ZipWithVersionFile("2.0") : ReadFile(fs::path(Korvane::Test::TestBinDir()) / Korvane::Test::ProgramFileName("install_probe"));
    server->Serve("/files/" + fileName, Reply::Of(content));
    pt::ptree entry = Entry({"SKU", "2.0", server->Url("/files/" + fileName), content, ""});
    if (!road.silentArgs.empty())
        entry.put("silent", road.silentArgs);
    server->Serve(ResourcesPath("soft", "SKU"), Reply::Of(Answer({entry})));

    // The zip case finds the installed version where the archive unpacks to,
    // so the refresh after the install sees the product up to date.
    const fs::path target = home / "app";
    std::string scannerPath;
    if (road.zip)
        scannerPath = home.WriteFile("scanner.json", R"({"scanner": [{"sku": "SKU", "name": "SKU", "rules": [{"json": ")" +
                                                         (target / "version.json").generic_string() + R"("}]}]})")
                          .string();

    TestManager& manager = Manager(server->Url(""), scannerPath);
    manager.reportBase.bucket = 5;
    EXPECT_EQ(manager.downloadsFolder, Downloads().string());
    recorder->onChange = [&](const ProductKey& key, int32_t status) {
        if (status == StatusInstallerAvailable)
        {
            EXPECT_TRUE(manager.LaunchInstall(key, true, road.installerArguments, road.zip ? target.string() : ""));
        }
    };
    Register("SKU");
    EXPECT_EQ(Status("SKU"), "update needed");
    ASSERT_TRUE(!fs::exists(Downloads()) || fs::is_empty(Downloads()));

    ASSERT_TRUE(manager.LaunchDownload(ProductKey("SKU", "soft"), UpdateManager::RestartDownload));
    EXPECT_EQ(Status("SKU"), "download in progress");
    Drive([&] { return !recorder->finished.empty() || Settled("SKU"); });
    ASSERT_FALSE(recorder->finished.empty()) << Status("SKU");

    const fs::path installer = Downloads() / fileName;
    EXPECT_EQ(recorder->Statuses(ProductKey("SKU", "soft")),
              (std::vector<std::string>{"update needed", "installer available", "install in progress",
                                        StatusName(road.installOutcome)}));
    ASSERT_FALSE(recorder->progress.empty());
    EXPECT_TRUE(recorder->progress.back().finished);
    EXPECT_EQ(recorder->progress.back().progress, 1.0);
    ASSERT_EQ(recorder->finished.size(), 1u);
    EXPECT_EQ(recorder->finished[0].success, road.success);
    EXPECT_FALSE(recorder->finished[0].uninstall);

    EXPECT_EQ(ReadFile(installer), content);
    EXPECT_EQ(ReadFile(installer.string() + ".confirm"), ConfirmText(content, road.zip ? ".zip" : ".exe"));
    std::vector<Korvane::Test::RecordedRequest> downloads;
    for (const auto& request : server->Requests())
        if (request.target == "/files/" + fileName)
            downloads.push_back(request);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_FALSE(downloads[0].Has("Range"));

    if (road.zip)
    {
        EXPECT_EQ(ReadFile(target / "version.json"), "{\"version\": \"2.0\"}");
        EXPECT_EQ(Product("SKU").description.version, "2.0");
        EXPECT_EQ(Status("SKU"), "up-to-date");
        EXPECT_TRUE(ProbeRuns(home / "probe-runs.txt").empty());
    }
    else
    {
        const std::string quoted = "\"" + installer.string() + "\"";
        std::vector<std::string> expected = {quoted};
        if (road.silentArgs.empty())
            expected.push_back("/VERYSILENT");
        for (const std::wstring& word : Korvane::WindowsCommandLine::Split(Korvane::Platform::FromUtf8(road.silentArgs)))
            expected.push_back(Korvane::Platform::ToUtf8(word));
        if (!road.installerArguments.empty())
            expected.push_back(road.installerArguments);
        EXPECT_EQ(ProbeRuns(home / "probe-runs.txt"),
                  std::vector<std::vector<std::string>>{Korvane::Test::WordsAsStarted(expected)});
        // No scanner: the registered "0.0" stays, so the verified installer is offered again.
        EXPECT_EQ(Status("SKU"), "installer available");
    }

    const auto messages = log.Messages("update_manager");
    EXPECT_TRUE(Contains(messages, " Launch download for SKU (soft/SKU)"));
    EXPECT_TRUE(Contains(messages, "State for product SKU (soft) switch from download in progress to installer available"));
    EXPECT_TRUE(Contains(messages, "State for product SKU (soft) switch from installer start to install in progress"));
    EXPECT_TRUE(Contains(messages, "Installation of SKU" + installer.string() + " complete with status " +
                                       StatusName(road.installOutcome)));
    EXPECT_TRUE(Contains(messages, std::string("Install of product 'soft/SKU' ") +
                                       (road.success ? "succeeded" : "failed or was cancelled")));

    // One report of the outcome, to the server asked.
    InstallReportSender::WaitForPending();
    std::vector<std::string> reports;
    for (const auto& request : server->Requests())
        if (request.target.rfind("/api/report?", 0) == 0)
            reports.push_back(request.target);
    if (InstallReportSender::Enabled())
        EXPECT_EQ(reports, std::vector<std::string>{"/api/report?type=soft&sku=SKU&version=2.0&outcome=" +
                                                    std::string(road.installOutcome == StatusError ? "error&code=3"
                                                                                                   : "complete&code=0") +
                                                    "&bucket=5&delivery=whole"});
    else
        EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, WholeUpdateTest,
    ::testing::Values(Road{"HttpProgram", false, false, "", StatusInstallComplete, false},
                      Road{"HttpsProgram", true, false, "", StatusInstallComplete, false},
                      Road{"HttpsZipFoundByScanner", true, true, "", StatusInstallComplete, true},
                      Road{"HttpFailingProgram", false, false, "--exit=3", StatusError, false},
                      Road{"HttpProgramWithItsOwnSilentWords", false, false, "", StatusInstallComplete, false,
                           "/S /D=C:\\Program Files\\x"}),
    [](const ::testing::TestParamInfo<Road>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The server's answers.

TEST_F(UpdateManagerTest, AnswerEntriesAreMatchedByIdThenSku)
{
    LogCapture log({"update_manager"});
    TestHttpServer server;
    pt::ptree idEntry = Entry({"42", "3.0", "http://127.0.0.1/files/p42.exe", "x", ""});
    idEntry.put("product_sku", "A"); // another product's sku
    idEntry.put("product_id", "42");
    pt::ptree noVersion = Entry({"A", "9.0", "http://127.0.0.1/files/bad.exe", "x", ""});
    noVersion.erase("version");
    pt::ptree anonymous;
    anonymous.put("version", "5.0");
    server.Serve(ResourcesPath("soft", "A%3B42"),
                 Reply::Of(Answer({idEntry, Entry({"A", "2.0", "http://127.0.0.1/files/a-2.0.exe", "x", ""}),
                                   Entry({"NOPE", "1.0", "http://127.0.0.1/files/nope.exe", "x", ""}), anonymous,
                                   Entry({"A", "2.5", "http://127.0.0.1/files/a-2.5.exe", "x", ""}), noVersion})));
    TestManager& manager = Manager(server.Url(""));

    manager.ProcessProductInfo({LocalProductInfo(ProductKey("A", "soft"), "A", "1.0"),
                                LocalProductInfo(ProductKey("42", "soft"), "Forty-two", "1.0")});

    ASSERT_EQ(server.RequestCount(), 1u) << "one request per type";
    EXPECT_EQ(Product("42").description.latestVersion, "3.0");
    EXPECT_EQ(Product("A").description.latestVersion, "2.5") << "the later entry wins";
    EXPECT_EQ(Product("A").description.permalink, "http://127.0.0.1/files/a-2.5.exe");
    const auto messages = log.Messages("update_manager");
    EXPECT_TRUE(Contains(messages, "Server gave an unknown sku/product_id: \n[LOG] ## sku = NOPE\n[LOG] ## product_id = "));
    EXPECT_TRUE(Contains(messages, " Could not get product information for A: invalid description data"));
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("Server gave an unknown", 0) == 0; }),
              1);
}

// Silent words that no installer could be given whole refuse the release.
TEST_F(UpdateManagerTest, SilentWordsOnMoreThanOneLineOrTooLongRefuseTheRelease)
{
    for (const std::string& words : {std::string("/S\n/D=C:\\x"), std::string("/S\r"), std::string(1025, 'q')})
    {
        SCOPED_TRACE(words.substr(0, 8));
        LogCapture log({"update_manager", "description"});
        TestHttpServer server;
        pt::ptree entry = Entry({"SKU", "2.0", server.Url("/files/setup.exe"), "x", ""});
        entry.put("silent", words);
        server.Serve(ResourcesPath("soft", "SKU"), Reply::Of(Answer({entry})));
        TestManager& manager = Manager(server.Url(""));
        Register("SKU");
        EXPECT_EQ(Status("SKU"), "unknown");
        EXPECT_TRUE(Contains(log.Messages("update_manager"),
                             " Could not get product information for SKU: invalid description data"));
        EXPECT_FALSE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0));
    }
}

TEST_F(UpdateManagerTest, FailedRequestOnlyAConnectionFailureStopsTheOtherTypes)
{
    const std::string softAnswer = Answer({Entry({"S", "2.0", "http://127.0.0.1/files/s.exe", "x", ""})});
    struct Case
    {
        std::string name;
        std::optional<Reply> firmwareReply; // none: no server at all
        std::string message;
        std::string softLatest;
        std::string softStatus;
    };
    const std::vector<Case> cases = {
        {"not found", Reply::Of("missing", 404),
         " Could not get product information for F1;F2: invalid response (no response or invalid json format", "2.0",
         "update needed"},
        {"invalid JSON", Reply::Of("{\"resources\": ["),
         " Could not get product information for F1;F2: invalid response (no response or invalid json format", "2.0",
         "update needed"},
        {"no connection", std::nullopt, " Could not connect to resources server.", "", "unknown"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log({"update_manager"});
        auto server = std::make_unique<TestHttpServer>();
        server->Serve(ResourcesPath("soft", "S"), Reply::Of(softAnswer));
        std::string url = server->Url("");
        if (c.firmwareReply)
            server->Serve(ResourcesPath("firmware", "F1%3BF2"), *c.firmwareReply);
        else
            server.reset(); // nothing listens on that port any more
        TestManager& manager = Manager(url);

        manager.ProcessProductInfo({LocalProductInfo(ProductKey("F1", "firmware"), "F1", "1.0"),
                                    LocalProductInfo(ProductKey("S", "soft"), "S", "1.0"),
                                    LocalProductInfo(ProductKey("F2", "firmware"), "F2", "1.0")});

        const auto messages = log.Messages("update_manager");
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.rfind(" Could not", 0) == 0; }),
                  1);
        EXPECT_TRUE(Contains(messages, c.message));
        if (server)
        {
            ASSERT_EQ(server->RequestCount(), 2u);
            EXPECT_EQ(server->Requests()[1].target, ResourcesPath("soft", "S"));
        }
        EXPECT_EQ(Product("S").description.latestVersion, c.softLatest);
        manager.AddProduct(LocalProductInfo(ProductKey("S", "soft"), "S", "1.0"));
        EXPECT_EQ(Status("S"), c.softStatus);
    }
}

// ---------------------------------------------------------------------------
// Downloads that go wrong, and how the next LaunchDownload treats them.

TEST_F(UpdateManagerTest, CutOffDownloadResumesFromThePartialFile)
{
    LogCapture log({"update_manager"});
    TestHttpServer server;
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 % 251);
    Reply cut = Reply::Of(content);
    cut.cutAfter = 50000;
    server.Serve("/files/setup.exe", cut);
    server.Serve(ResourcesPath("soft", "SKU"),
                 Reply::Of(Answer({Entry({"SKU", "2.0", server.Url("/files/setup.exe"), content, ""})})));
    TestManager& manager = Manager(server.Url(""));
    Register("SKU");

    ASSERT_TRUE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0));
    ASSERT_TRUE(DriveUntilStatus("SKU", StatusDownloadInterrupted));
    ASSERT_FALSE(recorder->progress.empty());
    EXPECT_TRUE(recorder->progress.back().interrupted);
    const fs::path file = Downloads() / "setup.exe";
    EXPECT_EQ(fs::file_size(file), 50000u);
    manager.ProcessStates(); // the partial file keeps the product interrupted
    EXPECT_EQ(Status("SKU"), "download interrupted");
    EXPECT_EQ(Product("SKU").installer.bytesOnDisk, 50000);

    server.Serve("/files/setup.exe", Reply::Of(content));
    ASSERT_TRUE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0));
    ASSERT_TRUE(DriveUntilStatus("SKU", StatusInstallerAvailable));

    EXPECT_EQ(server.LastRequest().Header("Range"), "bytes=" + std::to_string(50000 - 32768) + "-");
    EXPECT_EQ(ReadFile(file), content);
    EXPECT_EQ(ReadFile(file.string() + ".confirm"), ConfirmText(content, ".exe"));
    EXPECT_EQ(recorder->Statuses(ProductKey("SKU", "soft")),
              (std::vector<std::string>{"update needed", "download interrupted", "installer available"}));
}

TEST_F(UpdateManagerTest, DownloadErrorIsCancelledAndStartedAfresh)
{
    TestHttpServer server;
    const std::string good(60000, 'g');
    const std::string bad(60000, 'b');
    server.Serve("/files/setup.exe", Reply::Of(bad));
    server.Serve(ResourcesPath("soft", "SKU"),
                 Reply::Of(Answer({Entry({"SKU", "2.0", server.Url("/files/setup.exe"), good, ""})})));
    TestManager& manager = Manager(server.Url(""));
    Register("SKU");

    ASSERT_TRUE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0));
    ASSERT_TRUE(DriveUntilStatus("SKU", StatusDownloadError)); // checksum mismatch
    const fs::path file = Downloads() / "setup.exe";
    EXPECT_EQ(ReadFile(file), bad);

    server.Serve("/files/setup.exe", Reply::Of(good));
    ASSERT_TRUE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0));
    ASSERT_TRUE(DriveUntilStatus("SKU", StatusInstallerAvailable));
    EXPECT_FALSE(server.LastRequest().Has("Range")) << "a fresh download from byte 0";
    EXPECT_EQ(ReadFile(file), good);
}

// A confirm file left behind would vouch for any later file of the same size.
TEST_F(UpdateManagerTest, CancelAfterAVerifiedDownloadRemovesTheInstallerAndItsConfirmFile)
{
    TestHttpServer server;
    const std::string content(30000, 'v');
    server.Serve("/files/setup.exe", Reply::Of(content));
    server.Serve(ResourcesPath("soft", "SKU"),
                 Reply::Of(Answer({Entry({"SKU", "2.0", server.Url("/files/setup.exe"), content, ""})})));
    TestManager& manager = Manager(server.Url(""));
    Register("SKU");
    ASSERT_TRUE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0));
    ASSERT_TRUE(DriveUntilStatus("SKU", StatusInstallerAvailable));
    const fs::path file = Downloads() / "setup.exe";
    ASSERT_TRUE(fs::exists(file.string() + ".confirm"));

    EXPECT_TRUE(manager.CancelDownload(ProductKey("SKU", "soft")));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".confirm"));
    EXPECT_EQ(Status("SKU"), "update needed");

    home.WriteFile("Downloads/setup.exe", std::string(content.size(), 'X'));
    ASSERT_TRUE(manager.RefreshProduct(ProductKey("SKU", "soft")));
    EXPECT_EQ(Status("SKU"), "download paused") << "an unverified file is only a partial download";
}

TEST_F(UpdateManagerTest, UnwritableConfirmFileFailsThatDownloadOnly)
{
    LogCapture log({"update_manager"});
    TestHttpServer server;
    const std::string a(40000, 'a');
    const std::string b(40000, 'b');
    server.Serve("/files/a.exe", Reply::Of(a));
    server.Serve("/files/b.exe", Reply::Of(b));
    server.SetDefault(Reply::Of(Answer({Entry({"A", "2.0", server.Url("/files/a.exe"), a, ""}),
                                        Entry({"B", "2.0", server.Url("/files/b.exe"), b, ""})})));
    TestManager& manager = Manager(server.Url(""));
    Register("A");
    Register("B");
    fs::create_directories(Downloads() / "a.exe.confirm"); // a folder where the confirm file goes

    ASSERT_TRUE(manager.LaunchDownload(ProductKey("A", "soft"), 0));
    ASSERT_TRUE(manager.LaunchDownload(ProductKey("B", "soft"), 0));
    const auto ended = [&](const std::string& id) {
        const DownloadState state = Product(id).downloader->getState();
        return state != DownloadState::Idle && state != DownloadState::Downloading;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!(ended("A") && ended("B")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Product("A").downloader->getState(), DownloadState::Complete);
    ASSERT_EQ(Product("B").downloader->getState(), DownloadState::Complete);

    manager.ProcessStates(); // one pass sees both
    EXPECT_EQ(Status("A"), "download error");
    EXPECT_EQ(Status("B"), "installer available");
    const auto messages = log.Messages("update_manager");
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.rfind("Could not write the confirm file of " + (Downloads() / "a.exe").string() + ": ", 0) == 0;
    }));
    EXPECT_TRUE(Contains(messages, "State for product A (soft) switch from download in progress to download error"));

    // Cancelling removes the installer but never a folder.
    EXPECT_TRUE(manager.CancelDownload(ProductKey("A", "soft")));
    EXPECT_FALSE(fs::exists(Downloads() / "a.exe"));
    EXPECT_TRUE(fs::is_directory(Downloads() / "a.exe.confirm"));
    EXPECT_EQ(Status("A"), "update needed");
}

// ---------------------------------------------------------------------------
// Requests the manager refuses.

TEST_F(UpdateManagerTest, ServerChosenFileNamesNeverLeaveTheDownloadsFolder)
{
    LogCapture log({"update_manager"});
    TestHttpServer server;
    const std::vector<std::string> permalinks = {
        server.Url("/files/"),         server.Url("/files/."),           server.Url("/files/.."),
        server.Url("/files/..."),      server.Url("/files/.. "),         server.Url("/files/..\\..\\x.exe"),
        server.Url("/files/a\\x.exe"), "..\\x.exe",                      "",
        // A NUL ends the name the file system sees: here at "..".
        server.Url("/files/..") + std::string(1, '\0') + "x.exe",
        // The password stays out of the message.
        "http://user:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/files/",
    };
    std::vector<pt::ptree> entries;
    for (size_t i = 0; i < permalinks.size(); ++i)
        entries.push_back(Entry({"P" + std::to_string(i), "2.0", permalinks[i], "x", ""}));
    server.SetDefault(Reply::Of(Answer(entries)));
    server.Serve("/files/x.exe", Reply::Of("x"));

    // Files that a name escaping the folder could reach.
    fs::create_directories(Downloads());
    const std::vector<fs::path> bystanders = {home / "x.exe", home / "x.exe.confirm", Downloads() / ".confirm",
                                              home / ".confirm", Downloads() / "x.exe"};
    for (const fs::path& path : bystanders)
        home.WriteFile(fs::relative(path, home.path()).string(), "keep");
    const fs::path previous = fs::current_path();
    fs::current_path(Downloads());

    TestManager& manager = Manager(server.Url(""));
    for (size_t i = 0; i < permalinks.size(); ++i)
    {
        const std::string id = "P" + std::to_string(i);
        SCOPED_TRACE(id + " " + permalinks[i]);
        Register(id);
        EXPECT_EQ(Product(id).installer.filePath, L"");
        EXPECT_EQ(Status(id), "update needed");
        log.Clear();
        EXPECT_FALSE(manager.LaunchDownload(ProductKey(id, "soft"), 0));
        EXPECT_FALSE(manager.LaunchDownload(ProductKey(id, "soft"), UpdateManager::RestartDownload));
        EXPECT_TRUE(manager.CancelDownload(ProductKey(id, "soft")));
        EXPECT_TRUE(Contains(log.Messages("update_manager"),
                             "Can't download " + id + " (soft/" + id + "): the installer address '" +
                                 HttpDownload::RedactedUrl(permalinks[i]) + "' names no usable file"));
        EXPECT_EQ(Status(id), "update needed");
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    fs::current_path(previous);

    for (const fs::path& path : bystanders)
        EXPECT_EQ(ReadFile(path), "keep") << path;
    EXPECT_EQ(server.RequestCount(), permalinks.size()) << "only the resources requests";

    // An ordinary name, query included, is a file in the downloads folder
    // (on Windows a "?" makes it a name the system refuses, below).
    if (Korvane::Test::PosixFileSystem())
    {
        EXPECT_EQ(ToUtf8(manager.GetDownloadPath("http://host/files/setup.exe?token=1")),
                  (Downloads() / "setup.exe?token=1").string());
    }
}

// Names Windows gives a meaning of its own: "C:evil-b.exe" is a file relative
// to drive C's current folder (or a stream), "NUL" no file at all.
TEST_F(UpdateManagerTest, NamesTheSystemReservesAreRefusedWithALogLine)
{
    LogCapture log({"update_manager"});
    TestHttpServer server;
    const std::vector<std::string> names = {"C:evil-b.exe", "setup<1>.exe", "a\"b.exe", "a|b.exe", "a?b.exe",
                                            "a*.exe",       "CON",          "nul.exe",   "Com1.txt", "LPT9",
                                            "aux .msi",     "setup.exe.",   "setup.exe ", "tab\tname.exe"};
    std::vector<pt::ptree> entries;
    for (size_t i = 0; i < names.size(); ++i)
        entries.push_back(Entry({"R" + std::to_string(i), "2.0", server.Url("/files/") + names[i], "x", ""}));
    server.SetDefault(Reply::Of(Answer(entries)));
    TestManager& manager = Manager(server.Url(""));

    const bool windows = !Korvane::Test::PosixFileSystem();
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string id = "R" + std::to_string(i);
        SCOPED_TRACE(names[i]);
        log.Clear();
        Register(id);
        if (!windows)
        {
            // Ordinary names elsewhere.
            EXPECT_EQ(ToUtf8(Product(id).installer.filePath), (Downloads() / names[i]).string());
            continue;
        }
        EXPECT_EQ(Product(id).installer.filePath, L"");
        EXPECT_TRUE(Contains(log.Messages("update_manager"),
                             "The installer name '" + names[i] + "' is reserved on this system"));
        EXPECT_FALSE(manager.LaunchDownload(ProductKey(id, "soft"), UpdateManager::RestartDownload));
    }
    // Names that only look alike stay usable.
    for (const char* name : {"CONFIG.exe", "nul1.exe", "COM10.exe", "setup.exe"})
        EXPECT_EQ(ToUtf8(manager.GetDownloadPath(std::string("http://host/files/") + name)), (Downloads() / name).string())
            << name;
    EXPECT_EQ(server.RequestCount(), names.size()) << "no installer was asked for";
}

TEST_F(UpdateManagerTest, OperationsOnUnknownProductsAndInTheWrongState)
{
    LogCapture log({"update_manager"});
    TestHttpServer server;
    const std::string content(40000, 'c');
    server.Serve("/files/setup.exe", Reply::Of(content));
    server.Serve(ResourcesPath("soft", "SKU"),
                 Reply::Of(Answer({Entry({"SKU", "2.0", server.Url("/files/setup.exe"), content, ""})})));
    TestManager& manager = Manager(server.Url(""));
    const ProductKey unknown("NOPE", "soft");
    EXPECT_FALSE(manager.LaunchDownload(unknown, 0));
    EXPECT_FALSE(manager.StopDownload(unknown));
    EXPECT_FALSE(manager.CancelDownload(unknown));
    EXPECT_FALSE(manager.LaunchInstall(unknown, true, "", ""));
    EXPECT_FALSE(manager.RefreshProduct(unknown));
    EXPECT_TRUE(manager.products.empty());
    auto messages = log.Messages("update_manager");
    EXPECT_TRUE(Contains(messages, "Could not find product info for NOPE while launching download"));
    EXPECT_TRUE(Contains(messages, "Could not find product info for NOPE while stopping download"));
    EXPECT_TRUE(Contains(messages, "Could not find product info for NOPE while launching install"));

    // Up to date: refused without the restart flag; with it, what is on disk goes.
    manager.AddProduct(LocalProductInfo(ProductKey("SKU", "soft"), "Product", "2.0"));
    const fs::path file = home.WriteFile("Downloads/setup.exe", "old");
    home.WriteFile("Downloads/setup.exe.confirm", ConfirmText("old", ".exe"));
    log.Clear();
    EXPECT_FALSE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0));
    EXPECT_TRUE(Contains(log.Messages("update_manager"),
                         " Attempt to launch download for Product (soft/SKU) but status is up-to-date"));
    EXPECT_FALSE(manager.LaunchInstall(ProductKey("SKU", "soft"), true, "", ""));
    EXPECT_TRUE(Contains(log.Messages("update_manager"),
                         "Attempt to launch installer for Product (SKU) but installer is not available."));

    EXPECT_TRUE(manager.LaunchDownload(ProductKey("SKU", "soft"), UpdateManager::RestartDownload));
    EXPECT_EQ(Status("SKU"), "download in progress");
    EXPECT_FALSE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0)) << "already downloading";
    // The pass that sees the download complete offers the installer, even to an up-to-date product.
    ASSERT_TRUE(DriveUntilStatus("SKU", StatusInstallerAvailable));
    EXPECT_EQ(ReadFile(file), content);
    EXPECT_EQ(ReadFile(file.string() + ".confirm"), ConfirmText(content, ".exe"));
}

TEST_F(UpdateManagerTest, ThirtyThirdInstallWaitsInProgressWhenThePendingQueueIsFull)
{
    TestHttpServer server;
    // A blocking installer first, then 33 short ones: installers already
    // downloaded and confirmed, so AddProduct makes them "installer available".
    // All are the probe, which ends once "release" exists; the short ones
    // pause a moment so that the passes collect them well before the completed
    // queue could fill.
    Remember("KORVANE_INSTALL_PROBE_STARTED", (home / "started").string());
    Remember("KORVANE_INSTALL_PROBE_HOLD", (home / "release").string());
    const std::string content = ReadFile(fs::path(Korvane::Test::TestBinDir()) / Korvane::Test::ProgramFileName("install_probe"));
    std::vector<std::string> ids = {"blocker"};
    for (int i = 0; i < 33; ++i)
        ids.push_back("p" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    for (const std::string& id : ids)
    {
        home.WriteFile("Downloads/" + id + ".exe", content);
        home.WriteFile("Downloads/" + id + ".exe.confirm", ConfirmText(content, ".exe"));
        server.Serve(ResourcesPath("soft", id),
                     Reply::Of(Answer({Entry({id, "2.0", server.Url("/files/" + id + ".exe"), content, ""})})));
    }
    TestManager& manager = Manager(server.Url(""));
    for (const std::string& id : ids)
    {
        Register(id);
        ASSERT_EQ(Status(id), "installer available") << id;
    }

    ASSERT_TRUE(manager.LaunchInstall(ProductKey("blocker", "soft"), true, "", ""));
    manager.ProcessStates();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!fs::exists(home / "started") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(home / "started"));

    for (size_t i = 1; i < ids.size(); ++i)
        ASSERT_TRUE(manager.LaunchInstall(ProductKey(ids[i], "soft"), true, "--pause=100", ""));
    manager.ProcessStates(); // hands 32 over while the thread is busy; the last is dropped
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_EQ(Status(ids[i]), "install in progress") << ids[i];

    home.WriteFile("release", "");
    ASSERT_TRUE(Drive([&] { return recorder->finished.size() == 33; }));
    for (int pass = 0; pass < 3; ++pass)
    {
        manager.ProcessStates();
        manager.ProcessCompletedInstalls();
    }
    EXPECT_EQ(recorder->finished.size(), 33u);
    EXPECT_EQ(Status("p32"), "install in progress") << "never handed to the install thread";
    EXPECT_TRUE(std::none_of(recorder->finished.begin(), recorder->finished.end(),
                             [](const InstallFinishedEvent& e) { return e.key.id == "p32"; }));
}

// ---------------------------------------------------------------------------
// Construction and the dump.

TEST_F(UpdateManagerTest, ScannerDefinitionFallsBackToItsBackupOnce)
{
    const std::string definition = R"({"scanner": [{"sku": "KNOWN", "name": "Known"}]})";
    const fs::path previous = fs::current_path();
    fs::current_path(home.path());
    home.WriteFile("_backup", definition); // what an empty path would name
    TestManager withoutPath("", "http://127.0.0.1:1");
    EXPECT_EQ(withoutPath.scannerPath, "");
    EXPECT_FALSE(withoutPath.scanner.KnowsProduct(ProductKey("KNOWN", "soft")));
    fs::current_path(previous);

    const std::string missing = (home / "scanner.json").string();
    home.WriteFile("scanner.json_backup", definition);
    TestManager withBackup(missing, "http://127.0.0.1:1");
    EXPECT_EQ(withBackup.scannerPath, missing + "_backup");
    EXPECT_TRUE(withBackup.scanner.KnowsProduct(ProductKey("KNOWN", "soft")));
}

// Each of these rules shows in one step only; one product per rule, all in one manager.
TEST_F(UpdateManagerTest, RulesThatShowInOneStepEach)
{
    TestHttpServer server;
    const std::string content(40000, 'c');
    std::map<std::string, pt::ptree> entries;
    const auto release = [&](const std::string& id, const std::string& file, const std::string& minimumOs = {}) {
        entries[id] = Entry({id, "2.0", server.Url("/files/" + file), content, ""});
        if (!minimumOs.empty())
            entries[id].put("platform_min_version", minimumOs);
        std::vector<pt::ptree> list;
        for (const auto& [name, entry] : entries)
            list.push_back(entry);
        server.SetDefault(Reply::Of(Answer(list)));
    };
    for (const std::string id : {"GUARD", "STOP", "GONE", "MOVED", "PROGRESS", "UNINST", "TARGET"})
        release(id, id + ".exe");
    release("OS", "OS.exe", "999.0");
    server.Serve("/files/MOVED.exe", Reply::Of(content));
    Reply held = Reply::Of(content);
    held.stallAfter = 1000;
    server.Serve("/files/PROGRESS.exe", held);

    TestManager& manager = Manager(server.Url(""));
    const auto key = [](const std::string& id) { return ProductKey(id, "soft"); };
    const auto installer = [&](const std::string& id) -> Installer& { return manager.products.at(key(id)).installer; };
    const auto downloaded = [&](const std::string& id) {
        home.WriteFile("Downloads/" + id + ".exe", content);
        home.WriteFile("Downloads/" + id + ".exe.confirm", ConfirmText(content, ".exe"));
    };

    const std::pair<const char*, std::function<void()>> rules[] = {
        {"an update the OS cannot take is refused at set-up and at each refresh",
         [&] {
             Register("OS");
             EXPECT_EQ(Status("OS"), "latest update doesn't support this OS");
             manager.RefreshProduct(key("OS"));
             EXPECT_EQ(Status("OS"), "latest update doesn't support this OS");
         }},
        {"a refresh during a download keeps the address and file it works on",
         [&] {
             Register("GUARD");
             const std::string url = installer("GUARD").url;
             const std::wstring filePath = installer("GUARD").filePath;
             installer("GUARD").status.store(StatusDownloadInProgress);
             release("GUARD", "GUARD-2.exe");
             manager.RefreshProduct(key("GUARD"));
             EXPECT_EQ(Product("GUARD").description.permalink, server.Url("/files/GUARD-2.exe"));
             EXPECT_EQ(installer("GUARD").url, url);
             EXPECT_EQ(installer("GUARD").filePath, filePath);
         }},
        {"stopping an interrupted download pauses it",
         [&] {
             Register("STOP");
             installer("STOP").status.store(StatusDownloadInterrupted);
             EXPECT_TRUE(manager.StopDownload(key("STOP")));
             EXPECT_EQ(Status("STOP"), "download paused");
         }},
        {"an available installer deleted behind the manager's back is noticed by the next pass",
         [&] {
             downloaded("GONE");
             Register("GONE");
             ASSERT_EQ(Status("GONE"), "installer available");
             fs::remove(Downloads() / "GONE.exe");
             manager.ProcessStates();
             EXPECT_EQ(Status("GONE"), "update needed");
         }},
        {"a download that ends after its address changed is refreshed to the new one",
         [&] {
             Register("MOVED");
             ASSERT_TRUE(manager.LaunchDownload(key("MOVED"), 0));
             release("MOVED", "MOVED-2.exe");
             manager.RefreshProduct(key("MOVED"));
             ASSERT_TRUE(Drive([&] { return installer("MOVED").status.load() != StatusDownloadInProgress; }));
             EXPECT_EQ(installer("MOVED").url, server.Url("/files/MOVED-2.exe"));
             EXPECT_EQ(Status("MOVED"), "update needed");
         }},
        {"a running download reports its progress on every pass",
         [&] {
             Register("PROGRESS");
             ASSERT_TRUE(manager.LaunchDownload(key("PROGRESS"), 0));
             ASSERT_TRUE(server.WaitForStall());
             recorder->progress.clear();
             manager.ProcessStates();
             ASSERT_EQ(recorder->progress.size(), 1u);
             EXPECT_EQ(recorder->progress[0].key, key("PROGRESS"));
             EXPECT_FALSE(recorder->progress[0].finished);
             EXPECT_FALSE(recorder->progress[0].interrupted);
         }},
        {"each pass looks for the uninstaller again",
         [&] {
             LocalProductInfo record(key("UNINST"), "UNINST", "0.0");
             record.uninstallerPaths = {(home / "uninstall.exe").string()};
             manager.AddProduct(record);
             EXPECT_FALSE(Product("UNINST").description.hasUninstaller);
             home.WriteFile("uninstall.exe", "u");
             manager.ProcessStates();
             EXPECT_TRUE(Product("UNINST").description.hasUninstaller);
         }},
        {"an install without a target goes to the install folder",
         [&] {
             downloaded("TARGET");
             manager.AddProduct(LocalProductInfo(key("TARGET"), "TARGET", "0.0", "/opt/target"));
             ASSERT_EQ(Status("TARGET"), "installer available");
             ASSERT_TRUE(manager.LaunchInstall(key("TARGET"), true, "", ""));
             EXPECT_EQ(installer("TARGET").installTarget, "/opt/target");
         }},
    };
    for (const auto& [rule, check] : rules)
    {
        SCOPED_TRACE(rule);
        check();
    }
}

TEST_F(UpdateManagerTest, DumpWritesOneBlockPerProductAtDebugOnly)
{
    TestHttpServer server;
    server.Serve(ResourcesPath("soft", "SKU"),
                 Reply::Of(Answer({Entry({"SKU", "2.0", "http://user:pa/ss@127.0.0.1/files/setup.exe", "x", ""})})));
    TestManager& manager = Manager(server.Url(""));
    {
        LogCapture quiet;
        CLog::Instance()->SetLevelThreshold("update_manager", LOG_INFO);
        manager.DumpLocalData();
        EXPECT_TRUE(quiet.Messages("update_manager").empty());
    }
    LogCapture log({"update_manager"});
    manager.DumpLocalData();
    EXPECT_EQ(log.Messages("update_manager"), std::vector<std::string>{"  Local computed data:"});

    log.Clear();
    manager.AddProduct(LocalProductInfo(ProductKey("SKU", "soft"), "Product", "1.0"));
    const auto messages = log.Messages("update_manager");
    // The password, even one the URI parser would reject, is hidden.
    const std::string expected = "Data for Product:\n  URL:            http://user:***@127.0.0.1/files/setup.exe"
                                 "\n  SKU:            SKU\n  Type:           soft\n  Local version:  1.0"
                                 "\n  Latest Version: 2.0\n  Installer File: " +
                                 (Downloads() / "setup.exe").string() + "\n  Status:         update needed";
    EXPECT_TRUE(Contains(messages, expected));
    EXPECT_EQ(recorder->listChanges, 1);
}
}

// ---------------------------------------------------------------------------
// Signed releases: a manager with release keys takes, downloads and installs
// only what one of its keys signed.

namespace
{
std::string Sha256(const std::string& data)
{
    FileDigest digest(true);
    digest.update(data.data(), data.size());
    return digest.sha256HexDigest();
}

ReleaseStatement StatementOf(const Release& release)
{
    ReleaseStatement statement;
    statement.sku = release.id;
    statement.version = release.version;
    statement.size = release.content.size();
    statement.sha256 = Sha256(release.content);
    return statement;
}

// The release's entry with the members of statement and its signature.
pt::ptree SignedEntry(const Release& release, const ReleaseStatement& statement, const std::string& signature)
{
    pt::ptree entry = Entry(release);
    entry.put("sha256", statement.sha256);
    entry.put("kind", ReleaseStatement::KindName(statement.kind));
    entry.put("signature", signature);
    return entry;
}

pt::ptree SignedEntry(const Release& release)
{
    const ReleaseStatement statement = StatementOf(release);
    return SignedEntry(release, statement, Korvane::Test::TestReleaseKey::Sign(statement));
}

const ReleaseVerifier& TestKeys()
{
    static const ReleaseVerifier verifier({Korvane::Test::TestReleaseKey::PublicKey});
    return verifier;
}
}

TEST_F(UpdateManagerTest, SignedEntriesAreCheckedBeforeAnythingIsDownloaded)
{
    using Korvane::Test::TestReleaseKey;
    const std::string content(5000, 's');
    const Korvane::Releases::ReleaseSigningKey otherKey = Korvane::Releases::ReleaseSigningKey::Generate();

    struct Case
    {
        const char* name;
        std::function<void(Release&, pt::ptree&)> change;
        const char* reason; // empty: the entry is taken
    };
    const auto resign = [](const std::function<void(ReleaseStatement&)>& alter) {
        return [alter](Release& release, pt::ptree& entry) {
            ReleaseStatement statement = StatementOf(release);
            alter(statement);
            entry.put("signature", TestReleaseKey::Sign(statement));
        };
    };
    // The entry serves words, with the extended statement signed over signedWords.
    const auto silent = [](const std::string& words, const std::string& signedWords) {
        return [words, signedWords](Release& release, pt::ptree& entry) {
            ReleaseStatement statement = StatementOf(release);
            statement.extensions.silent = signedWords;
            entry.put("silent", words);
            entry.put("signature_v2", TestReleaseKey::Key().Sign(statement.ExtendedBytes()));
        };
    };
    const Case cases[] = {
        {"signed", [](Release&, pt::ptree&) {}, ""},
        {"unsigned", [](Release&, pt::ptree& entry) { entry.erase("signature"); }, "the release is not signed"},
        {"another key",
         [&](Release& release, pt::ptree& entry) {
             entry.put("signature", TestReleaseKey::Sign(StatementOf(release), otherKey));
         },
         "the signature does not verify with any release key"},
        {"another SKU", resign([](ReleaseStatement& s) { s.sku = "OTHER"; }),
         "the signature does not verify with any release key"},
        {"another version", resign([](ReleaseStatement& s) { s.version = "1.9"; }),
         "the signature does not verify with any release key"},
        {"another kind", [](Release&, pt::ptree& entry) { entry.put("kind", "zip"); },
         "the signature does not verify with any release key"},
        {"another SHA-256", resign([](ReleaseStatement& s) { s.sha256 = Sha256("something else"); }),
         "the signature does not verify with any release key"},
        {"corrupt base64",
         [](Release&, pt::ptree& entry) { entry.put("signature", "!" + entry.get<std::string>("signature").substr(1)); },
         "the signature is not base64 of 64 bytes"},
        {"no kind", [](Release&, pt::ptree& entry) { entry.erase("kind"); },
         "the release names no kind (\"program\", \"zip\" or \"msi\")"},
        {"signed silent words", silent("/S", "/S"), ""},
        {"silent words changed on the host", silent("/D=C:\\elsewhere", "/S"),
         "its extension lines are refused: the signature does not verify with any release key"},
        {"silent words added on the host", [](Release&, pt::ptree& entry) { entry.put("silent", "/S"); },
         "its extension lines are refused: the release is not signed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log({"update_manager"});
        TestHttpServer server;
        server.Serve("/files/setup.exe", Reply::Of(content));
        Release release{"SKU", "2.0", server.Url("/files/setup.exe"), content, ""};
        pt::ptree entry = SignedEntry(release);
        c.change(release, entry);
        server.Serve(ResourcesPath("soft", "SKU"), Reply::Of(Answer({entry})));
        TestManager& manager = Manager(server.Url(""), {}, TestKeys());
        Register("SKU");

        if (std::string(c.reason).empty())
        {
            EXPECT_EQ(Status("SKU"), "update needed");
            EXPECT_EQ(Product("SKU").description.sha256, Sha256(content));
            continue;
        }
        EXPECT_EQ(Status("SKU"), "unknown");
        EXPECT_EQ(Product("SKU").description.latestVersion, "");
        EXPECT_TRUE(Contains(log.Messages("update_manager"),
                             " Could not get product information for SKU: release 2.0 refused: " + std::string(c.reason)));
        EXPECT_FALSE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0));
        for (const auto& request : server.Requests())
            EXPECT_EQ(request.target.find("/files/"), std::string::npos) << request.target;
    }
}

// An entry is matched by its product_id first; the statement it carries must
// be the one of the product asked about, not of the SKU the entry names.
TEST_F(UpdateManagerTest, AnEntryMatchedByIdWithAnotherProductsSignedReleaseIsRefused)
{
    LogCapture log({"update_manager"});
    TestHttpServer server;
    const std::string content(5000, 'a');
    server.Serve("/files/a.exe", Reply::Of(content));
    const Release other{"A", "2.0", server.Url("/files/a.exe"), content, ""};
    pt::ptree entry = SignedEntry(other); // A's release, validly signed for A
    entry.put("product_id", "42");
    server.Serve(ResourcesPath("soft", "42"), Reply::Of(Answer({entry})));
    TestManager& manager = Manager(server.Url(""), {}, TestKeys());
    Register("42");

    EXPECT_EQ(Status("42"), "unknown");
    EXPECT_EQ(Product("42").description.latestVersion, "");
    EXPECT_TRUE(Contains(log.Messages("update_manager"),
                         " Could not get product information for 42: release 2.0 refused: "
                         "the signature does not verify with any release key"));
    EXPECT_FALSE(manager.LaunchDownload(ProductKey("42", "soft"), 0));
}

TEST_F(UpdateManagerTest, SignedInstallerSwappedOnTheHostIsDeletedAndNeverRun)
{
    LogCapture log({"download"});
    TestHttpServer server;
    const std::string content = ReadFile(fs::path(Korvane::Test::TestBinDir()) / Korvane::Test::ProgramFileName("install_probe"));
    std::string swapped = content;
    swapped[swapped.size() / 2] ^= 0x5A;
    server.Serve("/files/setup.exe", Reply::Of(swapped));
    // The swapped file's own size and MD5, with the original's signed SHA-256.
    const Release original{"SKU", "2.0", server.Url("/files/setup.exe"), content, Md5(swapped)};
    server.Serve(ResourcesPath("soft", "SKU"), Reply::Of(Answer({SignedEntry(original)})));
    TestManager& manager = Manager(server.Url(""), {}, TestKeys());
    manager.reportBase.bucket = 5;
    Register("SKU");

    ASSERT_TRUE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0));
    ASSERT_TRUE(DriveUntilStatus("SKU", StatusDownloadError));
    // The failed verification is reported once.
    InstallReportSender::WaitForPending();
    int refused = 0;
    for (const auto& request : server.Requests())
        refused += request.target == "/api/report?type=soft&sku=SKU&version=2.0&outcome=refused&code=0&bucket=5"
                                     "&delivery=whole";
    EXPECT_EQ(refused, InstallReportSender::Enabled() ? 1 : 0);
    EXPECT_FALSE(fs::exists(Downloads() / "setup.exe"));
    EXPECT_FALSE(fs::exists(Downloads() / "setup.exe.confirm"));
    EXPECT_FALSE(manager.LaunchInstall(ProductKey("SKU", "soft"), true, "", ""));
    EXPECT_TRUE(ProbeRuns(home / "probe-runs.txt").empty());
    const std::vector<std::string> messages = log.Messages("download");
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("Verification failed for ") == 0 && m.find(": its SHA-256 ") != std::string::npos;
    }));
}

TEST_F(UpdateManagerTest, SignedReleaseWithEitherOfTwoKeysInstalls)
{
    const std::string content = ReadFile(fs::path(Korvane::Test::TestBinDir()) / Korvane::Test::ProgramFileName("install_probe"));
    const Korvane::Releases::ReleaseSigningKey newKey = Korvane::Releases::ReleaseSigningKey::Generate();
    const ReleaseVerifier rotating({Korvane::Test::TestReleaseKey::PublicKey, newKey.PublicKey()});
    for (const bool signWithNewKey : {false, true})
    {
        SCOPED_TRACE(signWithNewKey);
        TestHttpServer server;
        server.Serve("/files/setup.exe", Reply::Of(content));
        const Release release{"SKU", "2.0", server.Url("/files/setup.exe"), content, ""};
        const ReleaseStatement statement = StatementOf(release);
        const std::string signature = signWithNewKey ? Korvane::Test::TestReleaseKey::Sign(statement, newKey)
                                                     : Korvane::Test::TestReleaseKey::Sign(statement);
        server.Serve(ResourcesPath("soft", "SKU"), Reply::Of(Answer({SignedEntry(release, statement, signature)})));
        TestManager& manager = Manager(server.Url(""), {}, rotating);
        Register("SKU");
        ASSERT_TRUE(manager.LaunchDownload(ProductKey("SKU", "soft"), UpdateManager::RestartDownload));
        ASSERT_TRUE(DriveUntilStatus("SKU", StatusInstallerAvailable));
        ASSERT_TRUE(manager.LaunchInstall(ProductKey("SKU", "soft"), true, "", ""));
        ASSERT_TRUE(Drive([&] { return !recorder->finished.empty(); }));
        EXPECT_EQ(ProbeRuns(home / "probe-runs.txt").size(), signWithNewKey ? 2u : 1u);
    }
}

// After an install, a signed older release is a step down: taken only when
// its signed statement makes it the step down from the installed release.
TEST_F(UpdateManagerTest, SignedOlderReleasesAreRefusedUnlessSignedAsTheStepDown)
{
    using Korvane::Test::TestReleaseKey;
    const std::string content = ReadFile(fs::path(Korvane::Test::TestBinDir()) / Korvane::Test::ProgramFileName("install_probe"));
    TestHttpServer server;
    server.Serve("/files/setup.exe", Reply::Of(content));
    const ProductKey key("SKU", "soft");
    {
        const Release installed{"SKU", "2.0", server.Url("/files/setup.exe"), content, ""};
        server.Serve(ResourcesPath("soft", "SKU"), Reply::Of(Answer({SignedEntry(installed)})));
        TestManager& manager = Manager(server.Url(""), {}, TestKeys());
        Register("SKU");
        ASSERT_TRUE(manager.LaunchDownload(key, UpdateManager::RestartDownload));
        ASSERT_TRUE(DriveUntilStatus("SKU", StatusInstallerAvailable));
        ASSERT_TRUE(manager.LaunchInstall(key, true, "", ""));
        ASSERT_TRUE(Drive([&] { return !recorder->finished.empty(); }));
        ASSERT_EQ(manager.installedRelease.Version(key, TestKeys()), std::optional<std::string>("2.0"));
    }

    // The entry of version, signed as the step down from stepDownFrom when given.
    const auto entryOf = [&](const std::string& version, const std::string& stepDownFrom) {
        const Release release{"SKU", version, server.Url("/files/setup.exe"), content, ""};
        ReleaseStatement statement = StatementOf(release);
        pt::ptree entry = SignedEntry(release, statement, TestReleaseKey::Sign(statement));
        if (!stepDownFrom.empty())
        {
            statement.extensions.stepDownFrom = stepDownFrom;
            entry.put("step_down_from", stepDownFrom);
            entry.put("signature_v2", TestReleaseKey::Key().Sign(statement.ExtendedBytes()));
        }
        return entry;
    };
    const std::string notSigned = "it is older than the installed 2.0, and no step down from it is signed";
    struct Case
    {
        const char* name;
        pt::ptree entry;
        std::string reason; // empty: taken
    };
    pt::ptree stripped = entryOf("1.0", "2.0");
    stripped.erase("signature_v2");
    pt::ptree strippedWhole = entryOf("1.0", "2.0");
    strippedWhole.erase("signature_v2");
    strippedWhole.erase("step_down_from");
    pt::ptree edited = entryOf("1.0", "1.5");
    edited.put("step_down_from", "2.0");
    const Case cases[] = {
        {"replayed older release", entryOf("1.0", ""), notSigned},
        {"signed step down", entryOf("1.0", "2.0"), ""},
        {"signed step down from a newer one", entryOf("1.0", "3.0"), ""},
        {"step down from an older one", entryOf("1.0", "1.5"),
         "it is older than the installed 2.0, and its signed step down is from 1.5 only"},
        {"step down without its signature", stripped,
         "its extension lines are refused: the release is not signed"},
        {"step down stripped", strippedWhole, notSigned},
        {"step down edited", edited,
         "its extension lines are refused: the signature does not verify with any release key"},
        {"the same version again", entryOf("2.0", ""), ""},
        {"a newer one", entryOf("2.1", ""), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log({"update_manager"});
        const std::size_t requests = server.Requests().size();
        server.Serve(ResourcesPath("soft", "SKU"), Reply::Of(Answer({c.entry})));
        TestManager& manager = Manager(server.Url(""), {}, TestKeys());
        Register("SKU");
        if (c.reason.empty())
        {
            EXPECT_EQ(Product("SKU").description.latestVersion, c.entry.get<std::string>("version"));
            continue;
        }
        EXPECT_EQ(Status("SKU"), "unknown");
        EXPECT_TRUE(Contains(log.Messages("update_manager"),
                             " Could not get product information for SKU: release " +
                                 c.entry.get<std::string>("version") + " refused: " + c.reason));
        EXPECT_FALSE(manager.LaunchDownload(key, 0));
        for (std::size_t i = requests; i < server.Requests().size(); ++i)
            EXPECT_EQ(server.Requests()[i].target.find("/files/"), std::string::npos);
    }

    // A damaged or missing remembered release refuses nothing.
    const fs::path remembered = manager->installedRelease.PathFor(key);
    for (const bool missing : {false, true})
    {
        SCOPED_TRACE(missing);
        missing ? (void)fs::remove(remembered) : (void)(std::ofstream(remembered.string()) << "korvane-installed-v1\n");
        server.Serve(ResourcesPath("soft", "SKU"), Reply::Of(Answer({entryOf("1.0", "")})));
        Manager(server.Url(""), {}, TestKeys());
        Register("SKU");
        EXPECT_EQ(Product("SKU").description.latestVersion, "1.0");
    }
}

TEST_F(UpdateManagerTest, SignedZipServedAsAProgramIsRefusedAfterTheDownload)
{
    LogCapture log({"download"});
    TestHttpServer server;
    const std::string content = ZipWithVersionFile("2.0");
    server.Serve("/files/product.exe", Reply::Of(content));
    const Release release{"SKU", "2.0", server.Url("/files/product.exe"), content, ""};
    ReleaseStatement statement = StatementOf(release);
    statement.kind = ReleaseStatement::Kind::Zip;
    server.Serve(ResourcesPath("soft", "SKU"),
                 Reply::Of(Answer({SignedEntry(release, statement, Korvane::Test::TestReleaseKey::Sign(statement))})));
    TestManager& manager = Manager(server.Url(""), {}, TestKeys());
    Register("SKU");
    ASSERT_TRUE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0));
    ASSERT_TRUE(DriveUntilStatus("SKU", StatusDownloadError));
    EXPECT_FALSE(fs::exists(Downloads() / "product.exe"));
    EXPECT_TRUE(Contains(log.Messages("download"), "Verification failed for " + (Downloads() / "product.exe").string() +
                                                      ": it would be used as a program but is signed as a zip"));
}

// An installer left on disk by an earlier run, whose confirm file matches its
// size, is checked again before it may run; one that fails is fetched afresh.
TEST_F(UpdateManagerTest, InstallerFromAnEarlierRunIsCheckedAgainBeforeItRuns)
{
    const std::string content = ReadFile(fs::path(Korvane::Test::TestBinDir()) / Korvane::Test::ProgramFileName("install_probe"));
    std::string tampered = content;
    tampered[100] ^= 0x01;
    for (const bool withKeys : {true, false})
    {
        SCOPED_TRACE(withKeys);
        LogCapture log({"update_manager"});
        TestHttpServer server;
        server.Serve("/files/setup.exe", Reply::Of(content));
        const Release release{"SKU", "2.0", server.Url("/files/setup.exe"), content, ""};
        server.Serve(ResourcesPath("soft", "SKU"),
                     Reply::Of(Answer({withKeys ? SignedEntry(release) : Entry(release)})));
        fs::create_directories(Downloads());
        home.WriteFile("Downloads/setup.exe", tampered);
        home.WriteFile("Downloads/setup.exe.confirm", ConfirmText(content, ".exe"));

        TestManager& manager = Manager(server.Url(""), {}, withKeys ? TestKeys() : ReleaseVerifier());
        Register("SKU");
        ASSERT_EQ(Status("SKU"), "installer available");
        EXPECT_FALSE(manager.LaunchInstall(ProductKey("SKU", "soft"), true, "", ""));
        EXPECT_TRUE(Contains(log.Messages("update_manager"),
                             "The installer " + (Downloads() / "setup.exe").string() +
                                 " on disk fails the MD5 check of release 2.0: it is deleted and downloaded again"));
        EXPECT_EQ(Status("SKU"), "download in progress");
        ASSERT_TRUE(DriveUntilStatus("SKU", StatusInstallerAvailable));
        EXPECT_EQ(ReadFile(Downloads() / "setup.exe"), content);
        EXPECT_TRUE(manager.LaunchInstall(ProductKey("SKU", "soft"), true, "", ""));
        ASSERT_TRUE(Drive([&] { return !recorder->finished.empty(); }));
        EXPECT_TRUE(manager.CancelDownload(ProductKey("SKU", "soft")));
    }
    EXPECT_EQ(ProbeRuns(home / "probe-runs.txt").size(), 2u);
}

// With keys, an installer left by an earlier run is held to every signed
// member, not to the MD5 alone, which is not signed: whoever swaps the file
// can give the swapped file's MD5 too.
TEST_F(UpdateManagerTest, SignedInstallerFromAnEarlierRunFailsOnAnySignedMember)
{
    const std::string content = ReadFile(fs::path(Korvane::Test::TestBinDir()) / Korvane::Test::ProgramFileName("install_probe"));
    std::string swapped = content;
    swapped[swapped.size() / 2] ^= 0x01;
    struct Case
    {
        const char* check;
        std::string onDisk;
        const char* confirmedExtension; // what the install would do with it
    };
    const Case cases[] = {
        {"SHA-256", swapped, ".exe"},
        {"kind", content, ".zip"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.check);
        LogCapture log({"update_manager"});
        TestHttpServer server;
        server.Serve("/files/setup.exe", Reply::Of(c.onDisk));
        // The answer's MD5 is the file's own; the signed SHA-256 and kind are the original's.
        const Release release{"SKU", "2.0", server.Url("/files/setup.exe"), content, Md5(c.onDisk)};
        server.Serve(ResourcesPath("soft", "SKU"), Reply::Of(Answer({SignedEntry(release)})));
        fs::create_directories(Downloads());
        home.WriteFile("Downloads/setup.exe", c.onDisk);
        home.WriteFile("Downloads/setup.exe.confirm", ConfirmText(c.onDisk, c.confirmedExtension));

        TestManager& manager = Manager(server.Url(""), {}, TestKeys());
        Register("SKU");
        ASSERT_EQ(Status("SKU"), "installer available");
        EXPECT_FALSE(manager.LaunchInstall(ProductKey("SKU", "soft"), true, "", ""));
        EXPECT_TRUE(Contains(log.Messages("update_manager"),
                             "The installer " + (Downloads() / "setup.exe").string() + " on disk fails the " +
                                 c.check + " check of release 2.0: it is deleted and downloaded again"));
        EXPECT_TRUE(manager.CancelDownload(ProductKey("SKU", "soft")));
    }
    EXPECT_TRUE(ProbeRuns(home / "probe-runs.txt").empty());
}

TEST_F(UpdateManagerTest, WithoutKeysTheSignedMembersAreIgnored)
{
    TestHttpServer server;
    const std::string content(40000, 'u');
    server.Serve("/files/setup.exe", Reply::Of(content));
    const Release release{"SKU", "2.0", server.Url("/files/setup.exe"), content, ""};
    pt::ptree entry = SignedEntry(release);
    entry.put("sha256", std::string(64, '0'));
    entry.put("kind", "zip");
    entry.put("signature", "not even base64");
    server.Serve(ResourcesPath("soft", "SKU"), Reply::Of(Answer({entry})));
    TestManager& manager = Manager(server.Url(""));
    Register("SKU");
    ASSERT_EQ(Status("SKU"), "update needed");
    ASSERT_TRUE(manager.LaunchDownload(ProductKey("SKU", "soft"), 0));
    ASSERT_TRUE(DriveUntilStatus("SKU", StatusInstallerAvailable));
    EXPECT_EQ(ReadFile(Downloads() / "setup.exe"), content);
}
