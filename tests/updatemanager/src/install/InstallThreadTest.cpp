#include "updatemanager/src/install/InstallThread.h"

#include "common/SystemPath.h"
#include "common/platform/TextConversion.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/WaitFor.h"

#include <Poco/Checksum.h>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = boost::filesystem;
using namespace Korvane::UpdateManager;
using Korvane::SystemPathFromUtf8;
using Korvane::Platform::FromUtf8;
using Korvane::Test::LogCapture;
using Korvane::Test::PosixFileSystem;
using Korvane::Test::ReadFile;
using Korvane::Test::ScopedEnvironment;
using Korvane::Test::TempDir;
using Korvane::Test::WaitFor;

namespace
{
using Arguments = std::vector<std::string>;

// A zip archive written byte by byte (stored entries), so that names no
// archiver would produce can be tried. A symlink entry carries the Unix link
// type in its central-directory attributes and the link target as its data.
struct ZipEntry
{
    std::string name;
    std::string data;
    bool symlink = false;
};

void Put16(std::string& out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, uint32_t value)
{
    Put16(out, static_cast<uint16_t>(value & 0xffff));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

std::string MakeZip(const std::vector<ZipEntry>& entries)
{
    std::string archive;
    std::string directory;
    for (const ZipEntry& entry : entries)
    {
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(entry.data);
        const auto size = static_cast<uint32_t>(entry.data.size());
        const auto offset = static_cast<uint32_t>(archive.size());
        auto common = [&](std::string& out) {
            Put16(out, 20);     // version needed
            Put16(out, 0);      // flags
            Put16(out, 0);      // stored
            Put16(out, 0);      // time
            Put16(out, 0x21);   // date: 1980-01-01
            Put32(out, crc.checksum());
            Put32(out, size);
            Put32(out, size);
            Put16(out, static_cast<uint16_t>(entry.name.size()));
            Put16(out, 0);      // extra field
        };
        Put32(archive, 0x04034b50);
        common(archive);
        archive += entry.name + entry.data;

        Put32(directory, 0x02014b50);
        Put16(directory, entry.symlink ? 0x0314 : 20); // made by: Unix when a link
        common(directory);
        Put16(directory, 0); // comment
        Put16(directory, 0); // disk
        Put16(directory, 0); // internal attributes
        Put32(directory, entry.symlink ? 0120777u << 16 : 0);
        Put32(directory, offset);
        directory += entry.name;
    }
    const auto directoryOffset = static_cast<uint32_t>(archive.size());
    archive += directory;
    Put32(archive, 0x06054b50);
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, static_cast<uint16_t>(entries.size()));
    Put16(archive, static_cast<uint16_t>(entries.size()));
    Put32(archive, static_cast<uint32_t>(directory.size()));
    Put32(archive, directoryOffset);
    Put16(archive, 0);
    return archive;
}

class InstallThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the install thread exists, which then starts the probes.
        Korvane::Test::SetEnvironment("KORVANE_INSTALL_PROBE_OUT", (dir / "runs.txt").string());
    }

    void TearDown() override
    {
        dir.WriteFile("release", ""); // lets a blocking script end
        InstallThread::Destroy();
    }

    // A copy of the probe installer, without execute permission as a download
    // has; name is UTF-8 and may name a folder on the way. Returns the UTF-8 path.
    std::string Probe(const std::string& name) const
    {
        const std::string copy = dir.path().string() + Separator() + name;
        const fs::path file = SystemPathFromUtf8(copy);
        fs::create_directories(file.parent_path());
        fs::copy_file(fs::path(Korvane::Test::TestBinDir()) / Korvane::Test::ProgramFileName("install_probe"), file);
        fs::permissions(file, fs::owner_read | fs::owner_write);
        return copy;
    }

    static std::string Separator() { return std::string(1, static_cast<char>(fs::path::preferred_separator)); }

    // A probe that announces its start in "started" and runs until "release" exists.
    std::string Blocker()
    {
        started.emplace("KORVANE_INSTALL_PROBE_STARTED", (dir / "started").string());
        hold.emplace("KORVANE_INSTALL_PROBE_HOLD", (dir / "release").string());
        return Probe("block.exe");
    }

    Installer& Job(const std::string& utf8Path, bool silent = true, const std::string& arguments = {})
    {
        Installer& installer = jobs.emplace_back();
        installer.filePath = FromUtf8(utf8Path);
        installer.silent = silent;
        installer.installerArguments = arguments;
        installer.installProgress = 0.5;
        installer.status = StatusInstallInProgress;
        return installer;
    }

    // Hands the jobs over and waits until every one has come back, in order.
    void RunAll(std::vector<Installer*> batch)
    {
        for (Installer* installer : batch)
            ASSERT_TRUE(InstallThread::Instance()->PushPending(installer));
        for (Installer* expected : batch)
        {
            Installer* back = nullptr;
            ASSERT_TRUE(WaitFor([&] { return (back = InstallThread::Instance()->PopCompleted()) != nullptr; }));
            EXPECT_EQ(back, expected);
        }
    }

    void Run(Installer& installer) { RunAll({&installer}); }

    // Every probe run: its argument vector, argv[0] included.
    std::vector<Arguments> Runs() const
    {
        std::vector<Arguments> runs;
        std::istringstream in(ReadFile(dir / "runs.txt"));
        Arguments current;
        for (std::string line; std::getline(in, line);)
        {
            if (!line.empty())
                current.push_back(line);
            else
            {
                runs.push_back(current);
                current.clear();
            }
        }
        return runs;
    }

    TempDir dir;
    std::deque<Installer> jobs;
    std::optional<ScopedEnvironment> started;
    std::optional<ScopedEnvironment> hold;
};

std::string Quoted(const std::string& path)
{
    return "\"" + path + "\"";
}
}

TEST_F(InstallThreadTest, RunsProgramsWithTheirArgumentsAndJudgesTheExitCode)
{
    LogCapture capture({"install"});
    const std::string probe = Probe("setup.exe");
    // Spaces and characters beyond ASCII that the usual code pages hold, in
    // the folder and the name: the quoted path must reach the program as one word.
    const std::string spaced = Probe("Pr\xc3\xb6gram Files (x86)" + Separator() + "s\xc3\xa9tup & co.exe");
    struct Case
    {
        std::string program;
        bool silent;
        std::string extra;
        Arguments expected; // as given to the start, before the program splits its command line
        int32_t status;
    };
    const std::vector<Case> cases = {
        {probe, true, "", {Quoted(probe), "/VERYSILENT"}, StatusInstallComplete},
        {probe, false, "", {Quoted(probe)}, StatusInstallComplete},
        {probe, true, "/DIR=x --exit=0", {Quoted(probe), "/VERYSILENT", "/DIR=x --exit=0"}, StatusInstallComplete},
        {probe, false, "--exit=3", {Quoted(probe), "--exit=3"}, StatusError},
        {probe, true, "--exit=1", {Quoted(probe), "/VERYSILENT", "--exit=1"}, StatusError},
        {spaced, true, "", {Quoted(spaced), "/VERYSILENT"}, StatusInstallComplete},
        {spaced, false, "/LANG=fran\xc3\xa7" "ais", {Quoted(spaced), "/LANG=fran\xc3\xa7" "ais"}, StatusInstallComplete},
        {spaced, true, "--exit=259", {Quoted(spaced), "/VERYSILENT", "--exit=259"}, StatusError},
    };
    std::vector<Installer*> batch;
    for (const Case& c : cases)
        batch.push_back(&Job(c.program, c.silent, c.extra));
    // Not "install in progress": handed back untouched, nothing run.
    Installer& idle = Job(probe);
    idle.status = StatusInstallerAvailable;
    batch.push_back(&idle);

    RunAll(batch);

    const std::vector<Arguments> runs = Runs();
    ASSERT_EQ(runs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ(runs[i], Korvane::Test::WordsAsStarted(cases[i].expected)) << "case " << i;
        EXPECT_EQ(jobs[i].status.load(), cases[i].status) << "case " << i;
        EXPECT_EQ(jobs[i].installProgress.load(), -1.0);
        EXPECT_EQ(jobs[i].installerArguments, "");
    }
    EXPECT_EQ(idle.status.load(), StatusInstallerAvailable);
    EXPECT_EQ(idle.installProgress.load(), 0.5);
    // A failing code is logged, with what it means to Inno Setup where it means anything.
    const auto messages = capture.Messages("install");
    for (const std::string line :
         {"The installer ended with exit code 1 (as an Inno Setup installer: setup failed to initialize)",
          "The installer ended with exit code 3 (as an Inno Setup installer: a fatal error while moving to the next "
          "installation phase)"})
        EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
    EXPECT_NE(fs::status(SystemPathFromUtf8(probe)).permissions() & fs::owner_exe, 0);
}

// The release's silent words are a part of a Windows command line: the
// installer gets the words Windows splits them into, on every system, and no
// shell ever sees them.
TEST_F(InstallThreadTest, ReleasesSilentWordsReachTheInstallerAsWindowsSplitsThem)
{
    const std::string probe = Probe("setup.exe");
    struct Case
    {
        bool silent;
        std::string silentWords;
        std::string extra;
        Arguments expected; // after the program's own word
        int32_t status;
    };
    const std::vector<Case> cases = {
        {true, "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART", "", {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"},
         StatusInstallComplete},
        {true, "/S", "--exit=2", {"/S", "--exit=2"}, StatusError},
        {true, "/DIR=\"C:\\Program Files\\x\" /LOG", "", {"/DIR=C:\\Program Files\\x", "/LOG"}, StatusInstallComplete},
        {true, "/S & touch pwned | echo \"a b\" >out", "", {"/S", "&", "touch", "pwned", "|", "echo", "a b", ">out"},
         StatusInstallComplete},
        // "Launch Installer": no silent words at all.
        {false, "/S", "", {}, StatusInstallComplete},
    };
    std::vector<Installer*> batch;
    for (const Case& c : cases)
    {
        Installer& installer = Job(probe, c.silent, c.extra);
        installer.silentWords = c.silentWords;
        batch.push_back(&installer);
    }
    RunAll(batch);

    const std::vector<Arguments> runs = Runs();
    ASSERT_EQ(runs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        ASSERT_FALSE(runs[i].empty());
        EXPECT_EQ(Arguments(runs[i].begin() + 1, runs[i].end()), cases[i].expected) << "case " << i;
        EXPECT_EQ(jobs[i].status.load(), cases[i].status) << "case " << i;
    }
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("out"));
}

// A recognised installer's exit code is logged with its maker's meaning: the
// probe with an NSIS header after its image, where the probe is a PE image.
TEST_F(InstallThreadTest, ExitCodeIsLoggedWithTheMeaningOfTheInstallersMaker)
{
    const std::string probe = Probe("nsis-setup.exe");
    const fs::path file = SystemPathFromUtf8(probe);
    std::string content = ReadFile(file);
    if (content.compare(0, 2, "MZ") != 0)
        GTEST_SKIP() << "the probe is no PE image here";
    content.resize((content.size() + 511) / 512 * 512, '\0');
    content += std::string("\0\0\0\0\xEF\xBE\xAD\xDE" "NullsoftInst", 20);
    fs::remove(file);
    std::ofstream(file.string(), std::ios::binary) << content;
    LogCapture capture({"install"});
    Installer& installer = Job(probe, true, "--exit=2");
    Run(installer);
    EXPECT_EQ(installer.status.load(), StatusError);
    const auto messages = capture.Messages("install");
    const std::string expected =
        "The installer ended with exit code 2 (NSIS: the installation was aborted by the installer's script)";
    EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end()) << expected;
}

TEST_F(InstallThreadTest, PathAlreadyInQuotesIsPassedUnchanged)
{
    if (!PosixFileSystem())
        GTEST_SKIP() << "only a relative name can start with a quote, and Windows names hold no quotes";
    // "sub/setup" below the current folder.
    fs::create_directories(dir / "\"sub");
    fs::rename(Probe("setup"), dir / "\"sub" / "setup\"");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    Installer& installer = Job("\"sub/setup\"");
    Run(installer);
    fs::current_path(previous);

    EXPECT_EQ(installer.status.load(), StatusInstallComplete);
    EXPECT_EQ(Runs(), std::vector<Arguments>{Arguments({"\"sub/setup\"", "/VERYSILENT"})});
}

TEST_F(InstallThreadTest, MissingOrUnstartableInstaller)
{
    LogCapture capture({"install"});
    // Names Windows refuses, too: looked at, they do not exist.
    const fs::path missing = dir / "gone & \"away\".exe";
    Installer& gone = Job(missing.string());
    Installer& missingFolder = Job((dir / "no such folder" / "setup.exe").string());
    Installer& notAProgram = Job(dir.WriteFile("text.exe", "just text\n").string());
    RunAll({&gone, &missingFolder, &notAProgram});

    EXPECT_EQ(gone.status.load(), StatusUpdateNeeded);
    EXPECT_EQ(missingFolder.status.load(), StatusUpdateNeeded);
    EXPECT_EQ(notAProgram.status.load(), StatusError);
    const auto messages = capture.Messages("install");
    const std::string expected =
        "\"" + (dir / "gone && &\"away&\".exe").string() + "\" does not exist";
    EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end()) << expected;
    EXPECT_TRUE(Runs().empty());
}

TEST_F(InstallThreadTest, InstallerPathTheFileSystemCannotExamineLeavesTheJobAsItWas)
{
    if (!PosixFileSystem())
        GTEST_SKIP() << "needs a link to itself, which Windows makes only with extra rights";
    LogCapture capture({"install"});
    fs::create_symlink(dir / "loop", dir / "loop");
    Installer& unexaminable = Job((dir / "loop" / "setup.exe").string());
    Run(unexaminable);

    EXPECT_EQ(unexaminable.status.load(), StatusInstallInProgress);
    const auto messages = capture.Messages("install");
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("Failed to run installer: ", 0) == 0; }));
}

TEST_F(InstallThreadTest, JobPushedWhileTheThreadSleepsStartsWithinItsPollInterval)
{
    // The first job shows the thread awake; the second is pushed as it goes
    // back to sleep for its 500 ms. The bound is generous, but below the
    // several seconds of a much slower poll.
    Installer& first = Job((dir / "first-missing.exe").string());
    Run(first);
    Installer& second = Job((dir / "second-missing.exe").string());
    const auto start = std::chrono::steady_clock::now();
    Run(second);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(second.status.load(), StatusUpdateNeeded);
}

TEST_F(InstallThreadTest, ArchiveUnpacksNextToItOrIntoTheTarget)
{
    const std::string archive = MakeZip({{"readme.txt", "hello"}, {"docs/", ""}, {"docs/guide.txt", "guide"}});

    Installer& beside = Job(dir.WriteFile("pkg/package.zip", archive).string());
    // The confirm file's ".zip" wins over the name; the target folder is created.
    Installer& intoTarget = Job(dir.WriteFile("package.bin", archive).string());
    dir.WriteFile("package.bin.confirm", R"({"size": "1", "checksum": "", "extension": ".zip"})");
    intoTarget.installTarget = (dir / "target" / "app").string();
    // Upper-case ".ZIP" is not an archive: it is run as a program.
    Installer& upper = Job(Probe("setup.dat"));
    dir.WriteFile("setup.dat.confirm", R"({"extension": ".ZIP"})");
    Installer& broken = Job(dir.WriteFile("broken.zip", "PK\x03\x04 this is no archive").string());
    RunAll({&beside, &intoTarget, &upper, &broken});

    EXPECT_EQ(beside.status.load(), StatusInstallComplete);
    EXPECT_EQ(ReadFile(dir / "pkg" / "readme.txt"), "hello");
    EXPECT_EQ(ReadFile(dir / "pkg" / "docs" / "guide.txt"), "guide");
    EXPECT_EQ(intoTarget.status.load(), StatusInstallComplete);
    EXPECT_EQ(ReadFile(dir / "target" / "app" / "readme.txt"), "hello");
    EXPECT_EQ(ReadFile(dir / "target" / "app" / "docs" / "guide.txt"), "guide");
    EXPECT_EQ(upper.status.load(), StatusInstallComplete);
    EXPECT_EQ(Runs().size(), 1u);
    EXPECT_EQ(broken.status.load(), StatusError);
}

// A Windows Installer package goes to msiexec, but only a real one: a
// program under a package's name or extension is refused before it runs.
TEST_F(InstallThreadTest, OnlyACompoundFileNamedAsAPackageGoesToMsiexec)
{
    LogCapture capture({"install"});
    Installer& namedPackage = Job(Probe("setup.MSI"));
    Installer& confirmedPackage = Job(Probe("setup.dat"));
    dir.WriteFile("setup.dat.confirm", R"({"extension": ".msi"})");
    // A compound file that holds no package: msiexec refuses it (POSIX has none).
    const std::string signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    Installer& broken = Job(dir.WriteFile("broken.msi", signature + std::string(1000, '\x01')).string());
    RunAll({&namedPackage, &confirmedPackage, &broken});

    EXPECT_EQ(namedPackage.status.load(), StatusError);
    EXPECT_EQ(confirmedPackage.status.load(), StatusError);
    EXPECT_EQ(broken.status.load(), StatusError);
    EXPECT_TRUE(Runs().empty()) << "a program named as a package ran";
    const auto messages = capture.Messages("install");
    for (const std::string name : {"setup.MSI", "setup.dat"})
    {
        const std::string refused = "Refused to install " + (dir / name).string() +
                                    ": it is named as a Windows Installer package but is none";
        EXPECT_NE(std::find(messages.begin(), messages.end(), refused), messages.end()) << refused;
    }
    const std::string brokenEnd = PosixFileSystem() ? "this system has no msiexec" : "The installer ended with exit code ";
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.find(brokenEnd) != std::string::npos; }))
        << brokenEnd;
}

// A real package (tests/support/packages, built beside the suite where wixl
// is) under a path with spaces, '&' and letters beyond ASCII that the usual
// code pages hold: msiexec gets it as one word and installs it.
TEST_F(InstallThreadTest, PackageWhosePathHoldsSpacesAndOtherLettersIsInstalled)
{
    const fs::path package = fs::path(Korvane::Test::TestBinDir()) / "probe_package.msi";
    if (PosixFileSystem() || !fs::exists(package))
        GTEST_SKIP() << "needs msiexec and the package wixl makes beside the suite";
    const std::string copy =
        dir.path().string() + Separator() + "Pr\xc3\xb6gram Files & co" + Separator() + "s\xc3\xa9tup & co.msi";
    fs::create_directories(SystemPathFromUtf8(copy).parent_path());
    fs::copy_file(package, SystemPathFromUtf8(copy));
    Installer& installer = Job(copy);
    Run(installer);
    EXPECT_EQ(installer.status.load(), StatusInstallComplete);
}

TEST_F(InstallThreadTest, ZipEntriesNeverLandOutsideTheDestination)
{
    LogCapture capture({"install"});
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    const fs::path dest = dir / "dest";
    fs::create_directories(dest);
    // Each check carries rows that only it refuses: the reason names the check.
    const std::string escapes = "outside the destination";
    const std::string parent = "parent folder segment";
    const std::string absolute = "absolute path";
    const std::string link = "symbolic link in the path";
    // A backslash separates folders only on Windows; elsewhere it is part of a name.
    const std::string backslashEscapes = PosixFileSystem() ? parent : escapes;
    std::vector<std::pair<std::string, std::string>> refused = {
        {"../parent.txt", escapes},
        {"sub/../../parent2.txt", escapes},
        {"../parent-dir/", escapes},
        {"..\\backslash.txt", backslashEscapes},
        {"sub\\..\\..\\backslash2.txt", backslashEscapes},
        // Folded back inside, yet written with "..".
        {"sub/../folded.txt", parent},
        {"sub\\..\\folded2.txt", parent},
        {(outside / "absolute.txt").string(), absolute},
        // POSIX paths read a leading "~" as the home folder.
        {"~/home.txt", PosixFileSystem() ? absolute : ""},
        {"\\\\server\\share\\unc.txt", absolute},
        {"C:\\drive.txt", absolute},
        {"C:drive-relative.txt", absolute},
        {"c:/drive-slash.txt", absolute},
        // "link" below unpacks as a plain file, so this one fails rather than being refused.
        {"link/after-link.txt", ""},
    };
    // Links already in the destination must not carry entries elsewhere
    // (Windows makes links only with extra rights).
    if (PosixFileSystem())
    {
        fs::create_directory_symlink(outside, dest / "linked-dir");
        fs::create_symlink(outside / "linked-file.txt", dest / "linked-file.txt");
        refused.push_back({"linked-dir/through.txt", link});
        refused.push_back({"linked-file.txt", link});
    }
    std::vector<ZipEntry> entries = {{"link", outside.string(), true}, {"good/kept.txt", "kept"}};
    for (const auto& [name, reason] : refused)
        entries.push_back({name, name.back() == '/' ? "" : "x"});
    Installer& installer = Job(dir.WriteFile("slip.zip", MakeZip(entries)).string());
    installer.installTarget = dest.string();
    Run(installer);

    // The safe entries are unpacked, but the install is incomplete.
    EXPECT_EQ(installer.status.load(), StatusError);
    EXPECT_EQ(ReadFile(dest / "good" / "kept.txt"), "kept");
    EXPECT_TRUE(fs::is_empty(outside));
    for (const char* name : {"parent.txt", "parent2.txt", "parent-dir", "absolute.txt", "backslash.txt",
                             "backslash2.txt"})
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : {"folded.txt", "folded2.txt", "sub"})
        EXPECT_FALSE(fs::exists(dest / name)) << name;
    // A link entry becomes a plain file holding its target text.
    EXPECT_FALSE(fs::is_symlink(dest / "link"));

    const auto messages = capture.Messages("install");
    for (const auto& [name, reason] : refused)
    {
        const std::string expected = "Zip entry " + name + ": " + (reason.empty() ? "" : "refused (" + reason + ")");
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&](const std::string& m) { return m.rfind(expected, 0) == 0; }))
            << expected;
    }
}

TEST_F(InstallThreadTest, ArchivesUnpackedOnlyInPartOrNotAtAllAreErrors)
{
    const std::string whole = MakeZip({{"a.txt", "hello"}, {"b.txt", std::string(4000, 'b')}});
    std::string badCrc = whole;
    badCrc[badCrc.find("hello")] = 'j';
    // A ZIP64 end record whose size claims far more than the file holds: the
    // zip reader would allocate all of it before reading.
    std::string forgedZip64 = whole;
    forgedZip64.insert(forgedZip64.find("PK\x01\x02"), std::string("PK\x06\x06") + std::string(8, '\x06') +
                                                                 std::string(64, '\x06'));
    const struct
    {
        const char* name;
        std::string archive;
    } cases[] = {
        {"empty file", ""},
        {"not a zip", "this is no archive at all"},
        {"cut in an entry", whole.substr(0, whole.find(std::string(100, 'b')))},
        {"cut before the directory", whole.substr(0, whole.find("PK\x01\x02"))},
        {"bad crc", badCrc},
        {"forged ZIP64 end record", forgedZip64},
        {"only entry refused", MakeZip({{"../evil.txt", "x"}})},
        {"empty name", MakeZip({{"", "x"}})},
        {"name with a NUL", MakeZip({{std::string("ok.txt\0.exe", 11), "x"}})},
    };
    std::vector<Installer*> batch;
    for (const auto& c : cases)
    {
        batch.push_back(&Job(dir.WriteFile(std::string(c.name) + ".zip", c.archive).string()));
        batch.back()->installTarget = (dir / "dest" / c.name).string();
    }
    RunAll(batch);
    for (std::size_t i = 0; i < batch.size(); ++i)
        EXPECT_EQ(batch[i]->status.load(), StatusError) << cases[i].name;
    EXPECT_FALSE(fs::exists(dir / "dest" / "name with a NUL" / "ok.txt"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

TEST_F(InstallThreadTest, ThirtyThirdPushIsRefusedWhileTheThreadIsBusy)
{
    Installer& blocker = Job(Blocker());
    ASSERT_TRUE(InstallThread::Instance()->PushPending(&blocker));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "started"); }));

    // The thread is inside the installer, so nothing is drained meanwhile.
    Installer waiting[33];
    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE(InstallThread::Instance()->PushPending(&waiting[i])) << i;
    EXPECT_FALSE(InstallThread::Instance()->PushPending(&waiting[32]));

    dir.WriteFile("release", "");
    Installer* back = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (back = InstallThread::Instance()->PopCompleted()) != nullptr; }));
    EXPECT_EQ(back, &blocker);
    EXPECT_EQ(blocker.status.load(), StatusInstallComplete);
    InstallThread::Destroy(); // before the queued records go away
}

TEST_F(InstallThreadTest, DestroyWaitsForTheRunningInstaller)
{
    Installer& slow = Job(Blocker());
    ASSERT_TRUE(InstallThread::Instance()->PushPending(&slow));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "started"); }));

    // Let go of the installer only once Destroy is under way; the probe
    // records its run as it ends.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        dir.WriteFile("release", "");
    });
    InstallThread::Destroy();
    release.join();
    EXPECT_EQ(Runs().size(), 1u);
    EXPECT_EQ(slow.status.load(), StatusInstallComplete);
}
