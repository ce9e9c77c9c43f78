// The User-Agent of the updater: its form, and that every kind of request
// carries it (the resources request, an installer download, a patch, an
// install report), seen by a real server on loopback.
#include "updatemanager/src/net/UserAgent.h"

#include "common/platform/SystemName.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/SimilarReleases.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPatch.h"
#include "tests/support/WaitFor.h"
#include "updatemanager/src/download/BackgroundDownloader.h"
#include "updatemanager/src/net/HttpDownload.h"
#include "updatemanager/src/report/InstallReportSender.h"

#include <korvane/UpdaterVersion.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace Korvane::Test;
using namespace Korvane::UpdateManager;
namespace fs = boost::filesystem;

TEST(UserAgent, NamesTheUpdaterItsVersionTheSystemAndTheArchitecture)
{
    struct Case
    {
        const char* version;
        const char* system;
        unsigned major;
        unsigned minor;
        const char* architecture;
        const char* expected;
    };
    const Case cases[] = {
        {"2.0.2.1157", "Windows", 10, 0, "x64", "Korvane-Updater/2.0.2.1157 (Windows 10.0; x64)"},
        {"2.0.2.1157", "Windows", 6, 1, "x86", "Korvane-Updater/2.0.2.1157 (Windows 6.1; x86)"},
        {"1.0", "Linux", 6, 1, "x86_64", "Korvane-Updater/1.0 (Linux 6.1; x86_64)"},
        // Nothing a system reports can break the header or its comment.
        {"1.0\r\nX-Evil: 1", "Li(nu)x;", 5, 10, "", "Korvane-Updater/1.0X-Evil:1 (Linux 5.10; unknown)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UserAgent::Compose(c.version, c.system, c.major, c.minor, c.architecture), c.expected);

    const std::regex form("Korvane-Updater/" + std::regex_replace(std::string(Korvane::kUpdaterVersion),
                                                                  std::regex("\\."), "\\.") +
                          " \\(" + Korvane::Platform::SystemName() + " [0-9]+\\.[0-9]+; [^ ;()]+\\)");
    EXPECT_TRUE(std::regex_match(UserAgent::Text(), form)) << UserAgent::Text();
}

TEST(UserAgent, EveryKindOfRequestCarriesIt)
{
    TempDir dir;
    const fs::path downloads = dir / "Downloads";
    fs::create_directories(downloads);
    SimilarReleases releases{64 * 1024};
    const std::string base = releases.Release(1);
    const std::string target = releases.Release(2);
    const std::string patch = MakeTestPatch(base, target);
    const fs::path kept = dir.WriteFile("kept.installer", base);

    TestHttpServer server;
    server.Serve("/api/resources/soft/demo/windows/latest", Reply::Of("{\"resources\": []}"));
    server.Serve("/setup.exe", Reply::Of(target));
    server.Serve("/patch.zst", Reply::Of(patch));
    server.Serve("/api/report", Reply::Of("", 204));

    boost::property_tree::ptree answer;
    HttpDownload resources;
    ASSERT_TRUE(resources.GetResources(server.Url("/api/resources/soft/demo/windows/latest"), {}, answer));

    DownloadRequest request;
    request.url = server.Url("/setup.exe");
    request.destination = (downloads / "setup.exe").string();
    request.checksum = ReleaseBench::Md5(target);
    request.expectedSize = static_cast<int64_t>(target.size());
    const auto run = [&](const DownloadRequest& wanted) {
        BackgroundDownloader downloader;
        downloader.startDownload(wanted);
        EXPECT_TRUE(WaitFor([&] {
            const DownloadState state = downloader.getState();
            return state != DownloadState::Idle && state != DownloadState::Downloading;
        }));
        EXPECT_EQ(downloader.getState(), DownloadState::Complete);
    };
    run(request); // the whole installer
    fs::remove(downloads / "setup.exe");
    OfferedPatch offer;
    offer.sourceSha256 = ReleaseBench::Sha256(base);
    offer.url = server.Url("/patch.zst");
    offer.size = patch.size();
    offer.checksum = ReleaseBench::Md5(patch);
    request.baseInstaller = kept.string();
    request.patches.push_back(offer);
    run(request); // the patch to the kept installer

    const bool reports = InstallReportSender::Enabled();
    if (reports)
    {
        InstallOutcome outcome;
        outcome.type = "soft";
        outcome.sku = "demo";
        outcome.version = "2.0";
        outcome.outcome = "complete";
        outcome.bucket = 7;
        InstallReportSender::Send(server.Url(""), outcome);
        InstallReportSender::WaitForPending();
    }

    std::set<std::string> seen;
    for (const RecordedRequest& recorded : server.Requests())
    {
        seen.insert(recorded.target.substr(0, recorded.target.find('?')));
        EXPECT_EQ(recorded.Count("User-Agent"), 1) << recorded.target;
        EXPECT_EQ(recorded.Header("User-Agent"), UserAgent::Text()) << recorded.target;
    }
    std::set<std::string> expected{"/api/resources/soft/demo/windows/latest", "/setup.exe", "/patch.zst"};
    if (reports)
        expected.insert("/api/report");
    EXPECT_EQ(seen, expected);
}
