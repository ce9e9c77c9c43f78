// publish-release's patches, the real binary: which earlier installers they
// start from, that each rebuilds the new installer, what the record and the
// answers (resources-server's and the export's) say about them, and that the
// installers they need stay in the folder through publishes and rollbacks.
#include "tests/support/BuildPaths.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/SimilarReleases.h"
#include "tests/support/WaitFor.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <zstd.h>

#include <csignal>
#include <random>
#include <set>
#include <sstream>

using namespace Korvane::Test;
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace
{
// Runs the real publisher on a scratch releases folder and judges it by its results: the record it
// writes, the files it keeps and the answers fetched over HTTP. A test publishes installers
// through the fixture's Publish, reads the record back with RecordPatches and decodes the patches
// with libzstd in Rebuilt, so the publisher does not vouch for itself. The steps of a test share
// one bench, so each publish starts from the releases the ones before it left, and their order
// decides which patches can exist. The server has to be started before anything is fetched from
// its address.
std::string Sha256(const std::string& bytes)
{
    return ReleaseBench::Sha256(bytes);
}

// The file a patch rebuilds from reference, decoded here with libzstd alone.
std::string Rebuilt(const std::string& reference, const std::string& patch)
{
    // Both special values lie at the top of the unsigned range, so taking one as a length would
    // ask for an impossible buffer. The text in brackets equals no installer, so the caller's
    // comparison fails instead.
    const unsigned long long size = ZSTD_getFrameContentSize(patch.data(), patch.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR)
        return "(no content size)";
    std::string out(static_cast<size_t>(size), '\0');
    ZSTD_DCtx* context = ZSTD_createDCtx();
    // Frames with a window over 2^27 bytes are refused by default. Raising the limit to 2^31 lets
    // a patch reach back over a large reference.
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 31);
    // The context keeps a pointer to reference, not a copy, and uses it for the next frame alone.
    // So this comes right before the decoding, and reference has to live until that is done.
    ZSTD_DCtx_refPrefix(context, reference.data(), reference.size());
    const size_t made = ZSTD_decompressDCtx(context, out.data(), out.size(), patch.data(), patch.size());
    ZSTD_freeDCtx(context);
    if (ZSTD_isError(made))
        return std::string("(") + ZSTD_getErrorName(made) + ")";
    out.resize(made);
    return out;
}
} // namespace

class PatchPublishTest : public ::testing::Test
{
protected:
    // Returns the exit code and the output. Each version gets its own source folder while the file
    // name stays setup.exe; extra options go last.
    std::pair<int, std::string> Publish(const std::string& version, const std::string& content,
                                        std::vector<std::string> extra = {})
    {
        const fs::path installer = bench.dir.WriteFile("in/" + version + "/setup.exe", content);
        std::vector<std::string> arguments{"--sku", "demo", "--installer", installer.string(), "--version", version};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return bench.Publish(arguments);
    }

    pt::ptree Record() const
    {
        // read_json throws when the file is missing or malformed, so a record can be read only
        // after a publish has succeeded. The stable channel is the one written to when no channel
        // is given.
        pt::ptree tree;
        pt::read_json((fs::path(bench.releases) / "channels/stable/demo/release.json").string(), tree);
        return tree;
    }

    // The record's patches: source SHA-256 -> patch item.
    std::map<std::string, pt::ptree> RecordPatches() const
    {
        // A record without a patches member gives an empty map, which is how the tests see that
        // none were made.
        std::map<std::string, pt::ptree> patches;
        const pt::ptree record = Record();
        if (const auto list = record.get_child_optional("patches"))
            for (const auto& item : *list)
                patches[item.second.get<std::string>("source_sha256")] = item.second;
        return patches;
    }

    // Checks every patch of the record against the releases it should start from.
    void ExpectPatchesFrom(const std::vector<std::string>& sources, const std::string& target)
    {
        // The equal count together with the lookup of each source shows that the record has these
        // sources and no others.
        const std::map<std::string, pt::ptree> patches = RecordPatches();
        EXPECT_EQ(patches.size(), sources.size());
        for (const std::string& source : sources)
        {
            const auto found = patches.find(Sha256(source));
            // A failed ASSERT leaves this helper, not the test, and keeps the lines below from
            // dereferencing end().
            ASSERT_NE(found, patches.end());
            const std::string patch = ReadFile(fs::path(bench.releases) / found->second.get<std::string>("file"));
            EXPECT_EQ(found->second.get<uint64_t>("size"), patch.size());
            EXPECT_EQ(found->second.get<std::string>("checksum"), ReleaseBench::Md5(patch));
            EXPECT_EQ(found->second.get<std::string>("sha256"), Sha256(patch));
            // A patch under a tenth of the target must take most of its bytes from the source, not
            // carry the installer itself.
            EXPECT_LT(patch.size(), target.size() / 10);
            // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binaries.
            EXPECT_TRUE(Rebuilt(source, patch) == target);
        }
    }

    ReleaseBench bench{TestBinDir()};
    SimilarReleases releases;
};

TEST_F(PatchPublishTest, PatchesFromTheLastEarlierInstallersAreServedAndSurviveARollback)
{
    const std::string one = releases.Release(1), two = releases.Release(2), three = releases.Release(3),
                      four = releases.Release(4), five = releases.Release(5);
    ASSERT_EQ(Publish("1.0", one).first, 0);
    EXPECT_TRUE(RecordPatches().empty());
    ASSERT_EQ(Publish("2.0", two).first, 0);
    ExpectPatchesFrom({one}, two);
    ASSERT_EQ(Publish("2.1", three).first, 0);
    ExpectPatchesFrom({one, two}, three);
    // Three earlier installers are there by now (1.0, 2.0 and 2.1); the limit of 2 picks the
    // latest two.
    ASSERT_EQ(Publish("3.0", four, {"--patches-from", "2"}).first, 0);
    ExpectPatchesFrom({two, three}, four);
    // 1.0 served no patch any more and is gone; 2.0 stays for the next patches.
    std::set<std::string> kept;
    // Patches lie under the same folder, so the file name picks out the installers; their hashes
    // then tell which releases they are.
    for (fs::recursive_directory_iterator it(fs::path(bench.releases) / "installers"), end; it != end; ++it)
        if (it->path().filename() == "setup.exe")
            kept.insert(Sha256(ReadFile(it->path())));
    EXPECT_EQ(kept, (std::set<std::string>{Sha256(two), Sha256(three), Sha256(four)}));

    auto server = bench.StartServer();
    // A lambda that returns a value cannot use ASSERT, so an empty answer is noted and gives an
    // empty tree instead of calling front() on nothing.
    const auto served = [&] {
        const HttpAnswer answer = HttpProbe::Fetch(bench.url + "/api/resources/soft/demo/windows/latest");
        const std::vector<pt::ptree> entries = ReleaseBench::Entries(answer.body);
        EXPECT_EQ(entries.size(), 1u) << answer.body;
        return entries.empty() ? pt::ptree() : entries.front();
    };
    pt::ptree entry = served();
    // The count is settled before the loop, which would pass without checking anything on an empty
    // list.
    ASSERT_EQ(entry.get_child("patches").size(), 2u);
    for (const auto& item : entry.get_child("patches"))
    {
        const std::string source = item.second.get<std::string>("source_sha256");
        const std::string body = HttpProbe::Fetch(item.second.get<std::string>("permalink")).body;
        EXPECT_EQ(item.second.get<uint64_t>("size"), body.size());
        EXPECT_EQ(item.second.get<std::string>("checksum"), ReleaseBench::Md5(body));
        // Any source other than 2.0 is taken to be 2.1, so a patch from some other release fails
        // to rebuild 3.0 here.
        EXPECT_TRUE(Rebuilt(source == Sha256(two) ? two : three, body) == four) << source;
    }

    // The rollback serves 2.1 with its own patches (from 1.0 and 2.0), and the
    // next publish starts its patches from 2.1.
    ASSERT_EQ(bench.Publish({"--sku", "demo", "--rollback"}).first, 0);
    entry = served();
    EXPECT_EQ(entry.get<std::string>("version"), "2.1");
    ASSERT_EQ(entry.get_child("patches").size(), 2u);
    for (const auto& item : entry.get_child("patches"))
        EXPECT_EQ(HttpProbe::Fetch(item.second.get<std::string>("permalink")).status, 200);
    ASSERT_EQ(Publish("3.1", five).first, 0);
    // 1.0's installer was dropped when 3.0 came, and 3.0 itself was rolled back, which leaves 2.0
    // and 2.1 as sources.
    ExpectPatchesFrom({two, three}, five);

    // The export holds the patches as static files, listed in its answer.
    const fs::path out = bench.dir / "export";
    ASSERT_EQ(bench.Publish({"--export", out.string(), "--public-url", "http://updates.example"}).first, 0);
    const std::vector<pt::ptree> exported =
        ReleaseBench::Entries(ReadFile(out / "answers/stable/api/resources/soft/demo/windows/latest"));
    ASSERT_EQ(exported.size(), 1u);
    ASSERT_EQ(exported.front().get_child("patches").size(), 2u);
    for (const auto& item : exported.front().get_child("patches"))
    {
        const std::string link = item.second.get<std::string>("permalink");
        // rfind with position 0 looks at the start alone, so this asks whether the link begins
        // with the prefix.
        ASSERT_EQ(link.rfind("http://updates.example/installers/", 0), 0u) << link;
        // With the public address cut off, the link is the file's path inside the export folder.
        EXPECT_EQ(ReleaseBench::Md5(ReadFile(out / link.substr(std::string("http://updates.example/").size()))),
                  item.second.get<std::string>("checksum"));
    }
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}

TEST_F(PatchPublishTest, OnlyPatchesUnderTheRatioAreKeptAndBadSettingsPublishNothing)
{
    const std::string one = releases.Release(1);
    // Noise shares nothing with the other releases and does not compress, so a patch to or from it
    // is about as big as the target. The fixed seed gives the same bytes on every run.
    std::string unrelated(256 * 1024, '\0');
    std::mt19937 random(99);
    for (char& c : unrelated)
        c = static_cast<char>(random() & 0xff);
    ASSERT_EQ(Publish("1.0", one).first, 0);
    const struct
    {
        // The cases run in order on one folder, so the versions must rise and each count depends
        // on the rows above it.
        const char* version;
        std::vector<std::string> options;
        std::string content;
        std::size_t patches;
    } cases[] = {
        {"2.0", {"--patches-from", "0"}, releases.Release(2), 0},
        {"3.0", {}, unrelated, 0},
        {"4.0", {"--patch-max-ratio", "0.001"}, releases.Release(3), 0},
        // From 4.0 and 2.0; the unrelated 3.0 makes none.
        {"5.0", {"--patch-max-ratio", "1"}, releases.Release(4), 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        const auto [code, output] = Publish(c.version, c.content, c.options);
        ASSERT_EQ(code, 0) << output;
        EXPECT_EQ(RecordPatches().size(), c.patches) << output;
    }
    // The limits show against the accepted cases: a count of 0 and a ratio of 1 are fine, while
    // -1, a ratio of 0 and 1.5 are not.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--patches-from", "-1"}, {"--patches-from", "x"}, {"--patches-from", ""}, {"--patch-max-ratio", "0"},
             {"--patch-max-ratio", "1.5"}, {"--patch-max-ratio", "half"}})
    {
        SCOPED_TRACE(bad[0] + " " + bad[1]);
        // 9.0 is newer than the current 5.0, so the version gives no reason for a refusal and the
        // bad option has to be the cause.
        const auto [code, output] = Publish("9.0", releases.Release(9), bad);
        EXPECT_EQ(code, 2) << output;
        EXPECT_NE(output.find("publish-release: --patch"), std::string::npos) << output;
        EXPECT_EQ(Record().get<std::string>("version"), "5.0");
    }
}

// Killed while it makes the patch (the new installer is copied in already):
// 1.0 stays served without patches, nothing of 2.0 is named by a record, and
// the next publish makes its patch as if nothing had happened.
TEST_F(PatchPublishTest, APublishKilledWhileItMakesThePatchServesNoneOfIt)
{
    const SimilarReleases large(8 * 1024 * 1024);
    const std::string one = large.Release(1), two = large.Release(2);
    ASSERT_EQ(Publish("1.0", one).first, 0);
    const fs::path installer = bench.dir.WriteFile("in/2.0/setup.exe", two);
    // Started directly, because the fixture's Publish returns after the program has ended and this
    // one must be killed while it runs.
    CapturedChildProcess publish(bench.PublishBinary(), {"--releases", bench.releases, "--sku", "demo", "--installer",
                                                         installer.string(), "--version", "2.0"});
    const fs::path installers = fs::path(bench.releases) / "installers/stable/demo";
    // The folder exists since 1.0 was published; without it the iterator would throw.
    const auto copied = [&] {
        for (fs::directory_iterator it(installers), end; it != end; ++it)
            if (it->path().filename().string().rfind("2.0-", 0) == 0 && fs::exists(it->path() / "setup.exe"))
                return true;
        return false;
    };
    // Also stops waiting when the publish ends by itself, so a run too quick to catch fails on the
    // next line with its output.
    ASSERT_TRUE(WaitFor([&] { return copied() || !publish.Running(); }));
    ASSERT_TRUE(publish.Running()) << "the publish ended before it could be killed: " << publish.Output();
    publish.Signal(SIGKILL);
    // 128 + 9 = 137 shows that the signal ended it, not an exit of its own.
    EXPECT_EQ(publish.Wait(), 128 + SIGKILL);

    auto server = bench.StartServer();
    const std::vector<pt::ptree> entries =
        ReleaseBench::Entries(HttpProbe::Fetch(bench.url + "/api/resources/soft/demo/windows/latest").body);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].get<std::string>("version"), "1.0");
    EXPECT_FALSE(entries[0].get_child_optional("patches"));
    EXPECT_TRUE(RecordPatches().empty());

    // The same version goes through without --replace, since no record ever named the killed 2.0.
    ASSERT_EQ(Publish("2.0", two).first, 0);
    ExpectPatchesFrom({one}, two);
    // One folder for 1.0 and one for the new 2.0; the killed attempt's would make three.
    std::size_t folders = 0;
    for (fs::directory_iterator it(installers), end; it != end; ++it)
        ++folders;
    EXPECT_EQ(folders, 2u); // the killed publish's folder is gone
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}
