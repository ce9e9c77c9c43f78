// The maker's status page in a real browser: headless Chromium logs in with
// Basic authentication, takes a screenshot and prints the page it built,
// whose text and chart must show the release, its share, its halt and its
// counts. The screenshot must show every series' colour, and is kept in the
// build folder (screenshots/status-page.png) for a look.
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/PngImage.h"
#include "tests/support/ReleaseBench.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

TEST(StatusPageBrowserTest, ABrowserLoggedInSeesTheReleasesTheHaltAndTheChart)
{
    if (HeadlessChromium::Binary().empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    ReleaseBench bench(TestBinDir());
    for (const auto& [version, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"1.0", {}}, {"2.0", {"--rollout", "10", "--halt-after", "5", "--halt-above", "5%"}}})
    {
        const fs::path installer = bench.dir.WriteFile("in/" + version + "/setup.exe", "release " + version);
        std::vector<std::string> words{"--sku", "demo", "--name", "Korvane Demo", "--installer", installer.string(),
                                       "--version", version};
        words.insert(words.end(), extra.begin(), extra.end());
        ASSERT_EQ(bench.Publish(words).first, 0);
    }
    const auto server =
        bench.StartServer({"--status-auth-file", bench.dir.WriteFile("status.auth", "maker:s3cret\n").string(),
                           // every report comes from loopback here
                           "--reports-per-address", "100"});
    const auto report = [&](const std::string& version, const std::string& outcome, int bucket) {
        ASSERT_EQ(HttpProbe::Fetch(bench.url + "/api/report?type=soft&sku=demo&version=" + version + "&outcome=" +
                                   outcome + "&code=" + (outcome == "error" ? "2" : "0") +
                                   "&bucket=" + std::to_string(bucket) + "&delivery=whole")
                      .status,
                  204);
    };
    // 1 of 5 failed is not surely above 5 %; 2 of 6 is.
    for (const int bucket : {0, 1, 2, 3})
        report("2.0", "complete", bucket);
    report("2.0", "error", 4);
    report("2.0", "error", 5);
    for (const int bucket : {400, 500, 600})
        report("1.0", "complete", bucket);

    const std::string page = "http://maker:s3cret@" + bench.url.substr(bench.url.find("://") + 3) + "/status";
    const fs::path screenshot = bench.dir / "status.png";
    const auto [shot, shotOutput] = HeadlessChromium::Run(
        page, {"--window-size=1100,900", "--screenshot=" + screenshot.string()}, bench.dir.path());
    ASSERT_EQ(shot, 0) << shotOutput;
    ASSERT_TRUE(fs::exists(screenshot)) << shotOutput;
    EXPECT_EQ(ReadFile(screenshot).substr(1, 3), "PNG");
    const fs::path kept = fs::path(TestBinDir()).parent_path() / "screenshots" / "status-page.png";
    fs::create_directories(kept.parent_path());
    fs::copy_file(screenshot, kept, fs::copy_options::overwrite_existing);
    // Both series of both versions stand out: each line's colour is on screen
    // (1.0 completed and failed, 2.0 completed and failed), on more pixels
    // than its legend key alone holds (some 60): the lines in the chart show.
    const RgbImage image = PngImage::Read(screenshot.string());
    for (const uint32_t colour : {0xff1d4ed8u, 0xffdc2626u, 0xff0f766eu, 0xffea580cu})
    {
        int near = 0;
        for (int y = 0; y < image.Height(); ++y)
            for (int x = 0; x < image.Width(); ++x)
            {
                const uint32_t pixel = image.Pixel(x, y);
                int distance = 0;
                for (const int shift : {0, 8, 16})
                    distance = std::max(distance, std::abs(int(pixel >> shift & 0xff) - int(colour >> shift & 0xff)));
                near += distance <= 12;
            }
        EXPECT_GE(near, 75) << std::hex << colour << " in " << kept;
    }

    const auto [dumped, output] =
        HeadlessChromium::Run(page, {"--dump-dom", "--enable-logging=stderr", "--v=0"}, bench.dir.path());
    ASSERT_EQ(dumped, 0) << output;
    const std::string document = HeadlessChromium::Document(output);
    ASSERT_FALSE(document.empty()) << output;
    // The page's own style passed its policy: the browser refused nothing.
    EXPECT_EQ(output.find("Content Security Policy"), std::string::npos) << output;
    for (const std::string& shown : std::vector<std::string>{
             "Korvane Demo", "<td class=\"current\">2.0</td>", "<span class=\"badge halted\">halted</span>",
          "2 of 6 installs failed (33.3%), above 5% with 95% confidence",
          "halts by itself once at least 5 installs are counted and more than 5% of installs fail", "4 completed, 2 failed (33.3% failed)",
          "<td class=\"previous\">1.0</td>", "3 completed, 0 failed",
          "data-version=\"2.0\" data-outcome=\"complete\"", "data-version=\"2.0\" data-outcome=\"failed\"",
          "data-version=\"1.0\" data-outcome=\"complete\"", "data-version=\"1.0\" data-outcome=\"failed\"",
          "</svg>2.0 completed</li>", "</svg>2.0 failed</li>",
          "<tr data-version=\"1.0\"><td>1.0</td><td>3</td><td>0</td><td>0.0%</td></tr>",
          "<tr data-version=\"2.0\"><td>2.0</td><td>4</td><td>2</td><td>33.3%</td></tr>"})
        EXPECT_NE(document.find(shown), std::string::npos) << shown << "\n" << document;
}
