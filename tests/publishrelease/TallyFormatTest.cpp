// publish-release --tally --log-format on the fixture logs of each format:
// the same reports counted from each, a summary whose counts add up to its
// lines, a log in another format refused before anything is counted, and a
// 1 GiB line passed over in little memory.
#include "tests/support/BuildPaths.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReleaseBench.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace Korvane::Test;
namespace fs = boost::filesystem;

namespace
{
std::string Fixture(const std::string& name)
{
    return SourceDir() + "/tests/publishrelease/logs/" + name;
}

const char* const kAkamai =
    "address=cliIP,time=reqTimeSec,method=reqMethod,target=reqPath,query=queryStr,status=statusCode";
} // namespace

class TallyFormatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* version : {"1.0", "2.0"})
        {
            const fs::path installer = bench.dir.WriteFile(std::string("in/") + version + "/setup.exe", version);
            const auto [code, output] =
                bench.Publish({"--sku", "demo", "--installer", installer.string(), "--version", version});
            ASSERT_EQ(code, 0) << output;
        }
    }

    std::pair<int, std::string> Tally(const std::vector<std::string>& logs, const std::vector<std::string>& words)
    {
        std::vector<std::string> arguments{"--tally"};
        arguments.insert(arguments.end(), logs.begin(), logs.end());
        arguments.insert(arguments.end(), words.begin(), words.end());
        return bench.Publish(arguments);
    }

    ReleaseBench bench{TestBinDir()};
};

TEST_F(TallyFormatTest, EachFormatCountsTheSameReportsAndTheSummaryAddsUp)
{
    struct Case
    {
        const char* log;
        std::vector<std::string> words;
        const char* summary;
    };
    // Three reports counted, one repeated, one of no release, one other
    // request; CloudFront's two header lines are other lines too.
    const Case cases[] = {
        {"combined.log", {}, "tallied 6 lines: 3 counted, 1 already counted, 1 not counted, 1 other lines; "},
        {"cloudfront.log", {"--log-format", "cloudfront"},
         "tallied 8 lines: 3 counted, 1 already counted, 1 not counted, 3 other lines; "},
        {"cloudflare.jsonl", {"--log-format", "json"},
         "tallied 6 lines: 3 counted, 1 already counted, 1 not counted, 1 other lines; "},
        {"akamai.jsonl", {"--log-format", "json", "--log-fields", kAkamai},
         "tallied 6 lines: 3 counted, 1 already counted, 1 not counted, 1 other lines; "},
    };
    for (const Case& test : cases)
    {
        // Each log counted afresh.
        fs::remove(fs::path(bench.releases) / "reports.sqlite");
        const auto [code, output] = Tally({Fixture(test.log)}, test.words);
        EXPECT_EQ(code, 0) << test.log << ": " << output;
        EXPECT_NE(output.find(test.summary), std::string::npos) << test.log << ": " << output;
    }
}

TEST_F(TallyFormatTest, ALogInAnotherFormatIsRefusedByNameAndCountsNothing)
{
    struct Case
    {
        const char* good; // a log in the format, read first
        const char* bad;
        std::vector<std::string> words;
        const char* named;
    };
    const Case cases[] = {
        {"combined.log", "cloudfront.log", {}, "is in the nginx combined format"},
        {"cloudfront.log", "combined.log", {"--log-format", "cloudfront"}, "is in the CloudFront standard"},
        {"cloudflare.jsonl", "akamai.jsonl", {"--log-format", "json"}, "is in the JSON lines (address=ClientIP"},
        {"akamai.jsonl", "cloudflare.jsonl", {"--log-format", "json", "--log-fields", kAkamai}, "(address=cliIP"},
    };
    for (const Case& test : cases)
    {
        const auto [code, output] = Tally({Fixture(test.good), Fixture(test.bad)}, test.words);
        EXPECT_EQ(code, 1) << output;
        EXPECT_NE(output.find("publish-release: no line of " + Fixture(test.bad)), std::string::npos) << output;
        EXPECT_NE(output.find(test.named), std::string::npos) << output;
        EXPECT_NE(output.find("nothing was counted"), std::string::npos) << output;
    }
    const auto [code, output] = Tally({Fixture("combined.log")}, {});
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("3 counted, 1 already counted"), std::string::npos) << output;
    // An empty log is a quiet hour, not a mistake.
    EXPECT_EQ(Tally({bench.dir.WriteFile("empty.log", "").string()}, {"--log-format", "cloudfront"}).first, 0);

    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"--log-format", "apache"},
                                               {"--log-format", "combined", "--log-fields", kAkamai},
                                               {"--log-format", "json", "--log-fields", "ip=cliIP"}})
        EXPECT_EQ(Tally({Fixture("combined.log")}, words).first, 2) << words[1];
    EXPECT_EQ(bench.Publish({"--sku", "demo", "--rollback", "--log-format", "json"}).first, 2);
}

TEST_F(TallyFormatTest, AGibibyteLineIsPassedOverInLittleMemory)
{
    const std::string report = "127.0.0.1 - - [19/Dec/2026:10:00:00 +0000] \"GET /api/report?type=soft&sku=demo&"
                               "version=2.0&outcome=complete&code=0&bucket=";
    const std::string tail = "&delivery=whole HTTP/1.1\" 204 0 \"-\" \"-\"\n";
    // A sparse file: a report, a line of 1 GiB of holes, a report. The first
    // report shows the format at once: the long line is read through once.
    // In memory where it can be: tmpfs reads holes at once, a disk's page
    // cache first fills with 1 GiB of zeros.
    fs::path log = bench.dir / "huge.log";
    char shared[] = "/dev/shm/korvane-tally-XXXXXX";
    const int made = ::mkstemp(shared);
    if (made >= 0)
    {
        ::close(made);
        log = shared;
    }
    const struct Removed
    {
        fs::path path;
        ~Removed()
        {
            boost::system::error_code ignored;
            fs::remove(path, ignored);
        }
    } removed{log};
    const std::string first = report + "1" + tail;
    const off_t kLine = off_t(1) << 30;
    const std::string after = "\n" + report + "2" + tail;
    {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        ASSERT_EQ(::pwrite(fd, after.data(), after.size(), static_cast<off_t>(first.size()) + kLine),
                  static_cast<ssize_t>(after.size()));
        ::close(fd);
    }
    ChildProcess::Options options;
    options.environment = ChildProcess::InheritedEnvironment();
    options.standardOutput = (bench.dir / "stdout").string();
    options.standardError = (bench.dir / "stderr").string();
    ChildProcess tally(bench.PublishBinary(), {"publish-release", "--releases", bench.releases, "--tally", log.string()},
                       options);
    const std::optional<int> code = tally.WaitForExit(std::chrono::seconds(90));
    ASSERT_TRUE(code) << "the tally did not end";
    std::ifstream out(options.standardOutput);
    std::stringstream text;
    text << out.rdbuf() << std::ifstream(options.standardError).rdbuf();
    EXPECT_EQ(*code, 0) << text.str();
    EXPECT_NE(text.str().find("tallied 3 lines: 2 counted, 0 already counted, 1 not counted, 0 other lines"),
              std::string::npos)
        << text.str();
    ASSERT_TRUE(tally.PeakResidentKiB());
    EXPECT_LT(*tally.PeakResidentKiB(), 64 * 1024) << "KiB at the peak";
    std::cout << "peak resident memory of the tally: " << *tally.PeakResidentKiB() << " KiB\n";
}
