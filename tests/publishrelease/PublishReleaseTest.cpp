// publish-release, the real binary: what it writes, what it refuses, and that
// neither an interrupted publish nor a rollback ever serves a broken release.
#include "tests/support/BuildPaths.h"
#include "tests/support/HttpProbe.h"
#include "tests/support/NsisInstaller.h"
#include "tests/support/PeImage.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TestReleaseKey.h"
#include "tests/support/WaitFor.h"
#include "updatemanager/src/verify/FileDigest.h"
#include "updatemanager/src/verify/ReleaseStatement.h"
#include "updatemanager/src/verify/ReleaseVerifier.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Korvane::Test;
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace
{
std::string Sha256(const std::string& bytes)
{
    Korvane::UpdateManager::FileDigest digest(true);
    digest.update(bytes.data(), bytes.size());
    return digest.sha256HexDigest();
}

pt::ptree ReadJson(const fs::path& file)
{
    pt::ptree tree;
    pt::read_json(file.string(), tree);
    return tree;
}
} // namespace

class PublishReleaseTest : public ::testing::Test
{
protected:
    fs::path Installer(const std::string& name, const std::string& content)
    {
        return bench.dir.WriteFile("in/" + std::to_string(++written) + "/" + name, content);
    }

    std::pair<int, std::string> Publish(const std::string& sku, const fs::path& installer,
                                        std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments{"--sku", sku, "--installer", installer.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return bench.Publish(arguments);
    }

    fs::path Record(const std::string& sku, const std::string& channel = "stable") const
    {
        return fs::path(bench.releases) / "channels" / channel / sku / "release.json";
    }

    // The served entry of sku (no affinity).
    pt::ptree Served(const std::string& sku) const
    {
        const HttpAnswer answer = HttpProbe::Fetch(bench.url + "/api/resources/soft/" + sku + "/windows/latest");
        EXPECT_EQ(answer.status, 200);
        pt::ptree tree;
        std::istringstream in(answer.body);
        pt::read_json(in, tree);
        const pt::ptree& entries = tree.get_child("resources");
        EXPECT_EQ(entries.size(), 1u) << answer.body;
        return entries.empty() ? pt::ptree() : entries.front().second;
    }

    void ExpectServed(const std::string& sku, const std::string& version, const std::string& content) const
    {
        const pt::ptree entry = Served(sku);
        EXPECT_EQ(entry.get<std::string>("version", ""), version);
        EXPECT_EQ(entry.get<std::string>("checksum", ""), ReleaseBench::Md5(content));
        if (entry.count("permalink"))
        {
            EXPECT_EQ(HttpProbe::Fetch(entry.get<std::string>("permalink")).body, content);
        }
    }

    // Files in the product's folder whose names start with prefix.
    std::vector<fs::path> FilesStartingWith(const std::string& sku, const std::string& prefix) const
    {
        std::vector<fs::path> files;
        for (fs::directory_iterator it(Record(sku).parent_path()), end; it != end; ++it)
            if (it->path().filename().string().rfind(prefix, 0) == 0)
                files.push_back(it->path());
        std::sort(files.begin(), files.end());
        return files;
    }

    int StrayRecordWrites(const std::string& sku) const
    {
        return static_cast<int>(FilesStartingWith(sku, ".release.json.tmp-").size());
    }

    // The contents of the records kept aside, oldest first.
    std::vector<std::string> SetAside(const std::string& sku) const
    {
        std::vector<std::string> contents;
        for (const fs::path& file : FilesStartingWith(sku, "release.json.unreadable-"))
            contents.push_back(ReadFile(file));
        return contents;
    }

    ReleaseBench bench{TestBinDir()};
    int written = 0;
};

TEST_F(PublishReleaseTest, CopiesTheInstallerAndRecordsItsSizeAndMd5)
{
    const std::string content(300000, 'z');
    const fs::path installer = Installer("setup.exe", content);
    const auto [code, output] = Publish("demo", installer, {"--version", "1.2.3", "--product-id", "77"});
    ASSERT_EQ(code, 0) << output;

    const pt::ptree record = ReadJson(Record("demo"));
    EXPECT_EQ(record.get<std::string>("version"), "1.2.3");
    EXPECT_EQ(record.get<std::string>("type"), "soft");
    EXPECT_EQ(record.get<std::string>("size"), std::to_string(content.size()));
    EXPECT_EQ(record.get<std::string>("checksum"), ReleaseBench::Md5(content));
    const fs::path copy = fs::path(bench.releases) / record.get<std::string>("installer");
    EXPECT_EQ(ReadFile(copy), content);
    EXPECT_EQ(copy.filename().string(), "setup.exe");
    EXPECT_EQ(ReadFile(installer), content); // the source stays
}

TEST_F(PublishReleaseTest, TakesTheVersionFromTheVersionResourceOrRequiresOne)
{
    const auto [code, output] = Publish("pe", Installer("setup.exe", MakePeImageWithVersion(3, 1, 4, 1)));
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(ReadJson(Record("pe")).get<std::string>("version"), "3.1.4.1");

    const auto [without, message] = Publish("plain", Installer("setup.exe", MakePeImage()));
    EXPECT_NE(without, 0);
    EXPECT_NE(message.find("--version"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(Record("plain")));

    // An explicit version wins over the resource.
    const auto [given, givenOutput] =
        Publish("pe", Installer("setup.exe", MakePeImageWithVersion(3, 1, 4, 1)), {"--version", "4.0"});
    ASSERT_EQ(given, 0) << givenOutput;
    EXPECT_EQ(ReadJson(Record("pe")).get<std::string>("version"), "4.0");
}

TEST_F(PublishReleaseTest, RefusesAVersionThatIsNotNewerUnlessToldToReplace)
{
    ASSERT_EQ(Publish("demo", Installer("setup.exe", "two"), {"--version", "2.0"}).first, 0);
    struct Case
    {
        const char* version;
        bool replace;
        bool accepted;
        const char* current; // version current afterwards
    };
    const Case cases[] = {
        {"2.0", false, false, "2.0"},        {"1.9", false, false, "2.0"}, {"2.0.0.0", false, false, "2.0"},
        {"2.0.0.1", false, true, "2.0.0.1"}, {"1.0", true, true, "1.0"},   {"1.0", true, true, "1.0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.version) + (c.replace ? " --replace" : ""));
        std::vector<std::string> extra{"--version", c.version};
        if (c.replace)
            extra.push_back("--replace");
        const auto [code, output] = Publish("demo", Installer("setup.exe", c.version), extra);
        EXPECT_EQ(code == 0, c.accepted) << output;
        if (!c.accepted)
        {
            EXPECT_NE(output.find("--replace"), std::string::npos) << output;
        }
        EXPECT_EQ(ReadJson(Record("demo")).get<std::string>("version"), c.current);
    }
    // Only the current installer, the one kept for a rollback and the
    // earlier ones that the next patches start from stay: with patches off,
    // the first two alone.
    const auto folders = [&] {
        std::size_t count = 0;
        for (fs::directory_iterator it(fs::path(bench.releases) / "installers" / "stable" / "demo"), end; it != end;
             ++it)
            ++count;
        return count;
    };
    EXPECT_EQ(folders(), 4u);
    ASSERT_EQ(Publish("demo", Installer("setup.exe", "three"), {"--version", "3.0", "--patches-from", "0"}).first, 0);
    EXPECT_EQ(folders(), 2u);
}

TEST_F(PublishReleaseTest, BadCommandLinesChangeNothing)
{
    const std::string good = Installer("setup.exe", "x").string();
    const std::string spaced = Installer("my setup.exe", "x").string();
    const std::string empty = Installer("setup.exe", "").string();
    const std::string notesFolder = (bench.dir / "in").string();
    const std::vector<std::vector<std::string>> cases = {
        {"--installer", good, "--version", "1.0"},
        {"--sku", "../evil", "--installer", good, "--version", "1.0"},
        {"--sku", ".hidden", "--installer", good, "--version", "1.0"},
        {"--sku", "demo", "--channel", "a/b", "--installer", good, "--version", "1.0"},
        {"--sku", "demo", "--type", "..", "--installer", good, "--version", "1.0"},
        {"--sku", "demo", "--installer", (bench.dir / "missing.exe").string(), "--version", "1.0"},
        {"--sku", "demo", "--installer", bench.dir.path().string(), "--version", "1.0"},
        {"--sku", "demo", "--installer", spaced, "--version", "1.0"},
        {"--sku", "demo", "--installer", good, "--version", "abc"},
        {"--sku", "demo", "--installer", good, "--version", "1"},
        {"--sku", "demo", "--installer", good, "--version", "0.0"},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--platform-min", "ten"},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--platform-max", "6.1.2.3"},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--release-notes", "/nonexistent.html"},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--sku", "twice"},
        {"--sku", "demo", "--installer", good, "--version"},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--frobnicate"},
        {"--sku", "demo", "--rollback"},
        {"--sku", "demo", "--channel", "beta", "--rollback"},
        {"--sku", "demo", "--installer", empty, "--version", "1.0"},
        {"--sku", "demo", "--installer", "/dev/null", "--version", "1.0"},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--release-notes", notesFolder},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--platform-min", "10.0", "--platform-max", "6.1"},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--platform-min", "6.1.1", "--platform-max", "6.1"},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--silent-args", "/S\n/D=C:\\x"},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--silent-args", "/S\r"},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--silent-args", std::string(1025, 'q')},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--silent-args", "  "},
        {"--sku", "demo", "--installer", good, "--version", "1.0", "--silent-args", "/S \xff"},
        {"--sku", "demo", "--rollout", "50", "--silent-args", "/S"},
    };
    for (const auto& arguments : cases)
    {
        std::string line;
        for (const std::string& word : arguments)
            line += word + " ";
        SCOPED_TRACE(line);
        const auto [code, output] = bench.Publish(arguments);
        EXPECT_NE(code, 0);
        EXPECT_NE(output.find("publish-release: "), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(fs::path(bench.releases) / "installers"));
        EXPECT_FALSE(fs::exists(fs::path(bench.releases) / "channels"));
    }
    const auto [noFolder, output] = CapturedChildProcess::Run(bench.PublishBinary(), {"--sku", "demo"});
    EXPECT_EQ(noFolder, 2) << output;

    // The export's answers name installers under --public-url.
    const fs::path out = bench.dir / "export";
    for (const std::string url : {"", "ftp://host/", "host:8080", "http://", "file:///srv", "javascript:alert(1)"})
    {
        SCOPED_TRACE(url);
        const auto [code, exportOutput] = bench.Publish({"--export", out.string(), "--public-url", url});
        EXPECT_NE(code, 0);
        EXPECT_NE(exportOutput.find("publish-release: --public-url"), std::string::npos) << exportOutput;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(PublishReleaseTest, AKilledPublishLeavesThePreviousReleaseServedAndRollbackRestoresTheOneBefore)
{
    ASSERT_EQ(Publish("demo", Installer("setup.exe", "release one"), {"--version", "1.0"}).first, 0);
    ASSERT_EQ(Publish("demo", Installer("setup.exe", "release two"), {"--version", "2.0"}).first, 0);
    auto server = bench.StartServer();
    ExpectServed("demo", "2.0", "release two");

    // The installer arrives through a pipe, so the publish is caught midway.
    const fs::path pipe = bench.dir / "pipe" / "setup.exe";
    fs::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    CapturedChildProcess publish(bench.PublishBinary(), {"--releases", bench.releases, "--sku", "demo", "--installer",
                                                 pipe.string(), "--version", "3.0"});
    int fd = -1;
    ASSERT_TRUE(WaitFor([&] { return (fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const std::string part(200000, 'p');
    ASSERT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    const fs::path demoInstallers = fs::path(bench.releases) / "installers" / "stable" / "demo";
    const auto partialCopy = [&] {
        for (fs::recursive_directory_iterator it(demoInstallers), end; it != end; ++it)
            if (it->path().filename().string().rfind(".setup.exe.tmp-", 0) == 0 && fs::file_size(it->path()) > 0)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(partialCopy));
    publish.Signal(SIGKILL);
    EXPECT_EQ(publish.Wait(), 128 + SIGKILL);
    ::close(fd);

    ExpectServed("demo", "2.0", "release two");

    const auto [rolledBack, output] = bench.Publish({"--sku", "demo", "--rollback"});
    ASSERT_EQ(rolledBack, 0) << output;
    ExpectServed("demo", "1.0", "release one");
    // Only one release is kept back.
    EXPECT_NE(bench.Publish({"--sku", "demo", "--rollback"}).first, 0);
    ExpectServed("demo", "1.0", "release one");

    // Publishing goes on normally after the interrupted attempt.
    ASSERT_EQ(Publish("demo", Installer("setup.exe", "release three"), {"--version", "3.0"}).first, 0);
    ExpectServed("demo", "3.0", "release three");
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}

// Signed releases: the key pair publish-release makes (or openssl makes), the
// signed statement in the record, and the members every answer carries.
TEST_F(PublishReleaseTest, SignsTheReleaseStatementAndEveryAnswerCarriesIt)
{
    using Korvane::UpdateManager::ReleaseStatement;
    using Korvane::UpdateManager::ReleaseVerifier;
    const fs::path keys = bench.dir / "keys";
    const auto [made, publicKey] = CapturedChildProcess::Run(bench.PublishBinary(), {"--new-key", keys.string()});
    ASSERT_EQ(made, 0) << publicKey;
    const std::string key = publicKey.substr(0, publicKey.find('\n'));
    EXPECT_EQ(ReadFile(keys / "release-key.pub"), key + "\n");
    struct stat info{};
    ASSERT_EQ(::stat((keys / "release-key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto [again, refusal] = CapturedChildProcess::Run(bench.PublishBinary(), {"--new-key", keys.string()});
    EXPECT_EQ(again, 1);
    EXPECT_NE(refusal.find("not replacing it"), std::string::npos) << refusal;

    const std::string one(70000, '1');
    const std::string two = "a zip archive";
    const std::string signingKey = (keys / "release-key.pem").string();
    ASSERT_EQ(Publish("demo", Installer("setup.exe", one), {"--version", "1.0", "--signing-key", signingKey}).first, 0);
    const auto [code, output] =
        Publish("demo", Installer("product.zip", two), {"--version", "2.0", "--signing-key", signingKey});
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find(", signed"), std::string::npos) << output;

    const pt::ptree record = ReadJson(Record("demo"));
    ReleaseStatement statement;
    statement.sku = "demo";
    statement.version = "2.0";
    statement.kind = ReleaseStatement::Kind::Zip;
    statement.size = two.size();
    statement.sha256 = record.get<std::string>("sha256");
    EXPECT_EQ(statement.sha256, Sha256(two));
    EXPECT_EQ(record.get<std::string>("kind"), "zip");
    std::string reason;
    EXPECT_TRUE(ReleaseVerifier({key}).Verify(statement.Bytes(), record.get<std::string>("signature"), reason))
        << reason;
    EXPECT_FALSE(ReleaseVerifier({Korvane::Test::TestReleaseKey::PublicKey})
                     .Verify(statement.Bytes(), record.get<std::string>("signature"), reason));

    // resources-server and the static export both carry what was signed.
    auto server = bench.StartServer();
    for (const std::string member : {"sha256", "kind", "signature"})
        EXPECT_EQ(Served("demo").get<std::string>(member), record.get<std::string>(member)) << member;
    const fs::path exported = bench.dir / "export";
    ASSERT_EQ(bench.Publish({"--export", exported.string()}).first, 0);
    const std::vector<pt::ptree> entries =
        ReleaseBench::Entries(ReadFile(exported / "answers/stable/api/resources/soft/demo/windows/latest"));
    ASSERT_EQ(entries.size(), 1u);
    for (const std::string member : {"sha256", "kind", "signature"})
        EXPECT_EQ(entries[0].get<std::string>(member), record.get<std::string>(member)) << member;

    // A rollback serves the older release with its own signature.
    const std::string olderSignature = record.get<std::string>("previous.signature");
    ASSERT_EQ(bench.Publish({"--sku", "demo", "--rollback"}).first, 0);
    EXPECT_EQ(Served("demo").get<std::string>("signature"), olderSignature);
    EXPECT_EQ(Served("demo").get<std::string>("kind"), "program");
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}

// A Windows Installer package is published as "msi" only when name and
// content agree; a mismatch publishes nothing and leaves no copy behind.
TEST_F(PublishReleaseTest, PublishesAPackageAsMsiOnlyWhenNameAndContentAgree)
{
    const std::string package = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(5000, 'p');
    const std::string program = "MZ" + std::string(5000, 'x');
    const struct
    {
        const char* name;
        std::string content;
        std::string kind;    // empty: refused
        std::string refusal; // a part of the message
    } cases[] = {
        {"setup.msi", package, "msi", ""},
        {"Setup.MSI", package, "msi", ""},
        {"setup.msi", program, "", "is named .msi but is not a Windows Installer package"},
        {"setup.exe", package, "", "is a Windows Installer package: its name must end in .msi"},
        {"setup.exe", program, "program", ""},
    };
    int version = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name + (" " + c.content.substr(0, 2)));
        const std::string sku = "msi" + std::to_string(++version);
        const auto [code, output] =
            Publish(sku, Installer(c.name, c.content), {"--version", "1.0", "--signing-key",
                                                        TestReleaseKey::WritePem(bench.dir / "key.pem").string()});
        if (c.kind.empty())
        {
            EXPECT_EQ(code, 1) << output;
            EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
            EXPECT_FALSE(fs::exists(Record(sku)));
            const fs::path copies = fs::path(bench.releases) / "installers" / "stable" / sku;
            EXPECT_TRUE(!fs::exists(copies) || fs::is_empty(copies)) << copies;
            continue;
        }
        ASSERT_EQ(code, 0) << output;
        const pt::ptree record = ReadJson(Record(sku));
        EXPECT_EQ(record.get<std::string>("kind"), c.kind);
        Korvane::UpdateManager::ReleaseStatement statement;
        statement.sku = sku;
        statement.version = "1.0";
        statement.kind = *Korvane::UpdateManager::ReleaseStatement::ParseKind(c.kind);
        statement.size = c.content.size();
        statement.sha256 = Sha256(c.content);
        std::string reason;
        EXPECT_TRUE(Korvane::UpdateManager::ReleaseVerifier({TestReleaseKey::PublicKey})
                        .Verify(statement.Bytes(), record.get<std::string>("signature"), reason))
            << reason;
    }
}

// The installer's kind is read from its content, and the release carries the
// words of that kind for the silent start; --silent-args gives any others.
TEST_F(PublishReleaseTest, PublishesTheSilentWordsOfTheInstallersKindOrTheMakersOwn)
{
    const std::string package = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(5000, 'p');
    const std::string nsisNote = "installer: an NSIS installer, started silently with /S";
    const struct
    {
        const char* name;
        std::string content;
        std::vector<std::string> extra;
        std::string words;  // empty: none in record or answer
        std::string output; // a part of the output
    } cases[] = {
        {"setup.exe", MakeNsisMarkedImage(), {}, "/S", nsisNote},
        {"setup.exe", MakeInnoMarkedImage(), {}, "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART",
         "an Inno Setup installer, started silently with /VERYSILENT /SUPPRESSMSGBOXES /NORESTART"},
        {"setup.exe", MakeBurnMarkedImage(), {}, "/quiet /norestart",
         "a WiX Burn bundle, started silently with /quiet /norestart"},
        {"setup.exe", MakePeImage(), {}, "",
         "no kind recognised (NSIS, Inno Setup, WiX Burn), started silently with /VERYSILENT; give its own words "
         "with --silent-args"},
        {"setup.exe", MakeNsisMarkedImage(), {"--silent-args", "/S /D=C:\\Program Files\\\u00c4"},
         "/S /D=C:\\Program Files\\\u00c4",
         "an NSIS installer, started silently with the words of --silent-args, /S /D=C:\\Program Files\\\u00c4"},
        {"setup.exe", "MZ not a PE image", {"--silent-args", "-q \"a b\" & more"}, "-q \"a b\" & more",
         "no kind recognised"},
        {"setup.msi", package, {}, "", "a Windows Installer package, installed by msiexec with /qn /norestart"},
        {"setup.msi", package, {"--silent-args", "/qn REBOOT=ReallySuppress"}, "/qn REBOOT=ReallySuppress",
         "installed by msiexec with the words of --silent-args, /qn REBOOT=ReallySuppress"},
        {"setup.zip", "PK\x03\x04 zip", {}, "", "a zip archive, which the updater unpacks"},
    };
    int version = 0;
    for (const auto& c : cases)
    {
        const std::string sku = "words" + std::to_string(++version);
        SCOPED_TRACE(sku);
        std::vector<std::string> extra = {"--version", "1.0"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        const auto [code, output] = Publish(sku, Installer(c.name, c.content), extra);
        ASSERT_EQ(code, 0) << output;
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
        const pt::ptree record = ReadJson(Record(sku));
        EXPECT_EQ(record.count("silent"), c.words.empty() ? 0u : 1u);
        EXPECT_EQ(record.get<std::string>("silent", ""), c.words);
    }

    // Words for a zip archive, which is unpacked, are refused.
    const auto [zipCode, zipOutput] =
        Publish("zipwords", Installer("setup.zip", "PK\x03\x04 zip"), {"--version", "1.0", "--silent-args", "/S"});
    EXPECT_EQ(zipCode, 1) << zipOutput;
    EXPECT_NE(zipOutput.find("--silent-args does not go with a zip archive"), std::string::npos) << zipOutput;
    EXPECT_FALSE(fs::exists(Record("zipwords")));

    // Signed, the words are a line of the extended statement, which
    // "signature_v2" signs; the plain statement stays signed as before.
    const std::string key = TestReleaseKey::WritePem(bench.dir / "key.pem").string();
    const std::string nsis = MakeNsisMarkedImage();
    const auto [signedCode, signedOutput] =
        Publish("signedwords", Installer("setup.exe", nsis), {"--version", "1.0", "--signing-key", key});
    ASSERT_EQ(signedCode, 0) << signedOutput;
    const pt::ptree signedRecord = ReadJson(Record("signedwords"));
    Korvane::UpdateManager::ReleaseStatement statement;
    statement.sku = "signedwords";
    statement.version = "1.0";
    statement.size = nsis.size();
    statement.sha256 = Sha256(nsis);
    const Korvane::UpdateManager::ReleaseVerifier verifier({TestReleaseKey::PublicKey});
    std::string reason;
    EXPECT_TRUE(verifier.Verify(statement.Bytes(), signedRecord.get<std::string>("signature"), reason)) << reason;
    statement.extensions.silent = "/S";
    EXPECT_TRUE(verifier.Verify(statement.ExtendedBytes(), signedRecord.get<std::string>("signature_v2", ""), reason))
        << reason;
    EXPECT_EQ(signedRecord.get<std::string>("silent", ""), "/S");
    // A signed line is ASCII: other words are refused before anything is written.
    const auto [asciiCode, asciiOutput] = Publish("signedwords2", Installer("setup.exe", nsis),
                                                  {"--version", "1.0", "--signing-key", key, "--silent-args",
                                                   "/D=C:\\Gr\u00f6\u00dfe"});
    EXPECT_EQ(asciiCode, 2) << asciiOutput;
    EXPECT_NE(asciiOutput.find("--silent-args of a signed release must be ASCII text"), std::string::npos)
        << asciiOutput;
    EXPECT_FALSE(fs::exists(Record("signedwords2")));

    // A real NSIS installer, made now, is recognised as well.
    const fs::path product = bench.dir.WriteFile("product.exe", "a product\n");
    // Unsigned beside the signed one above: said so.
    const auto [nsisCode, nsisOutput] =
        Publish("nsis", MakeNsisInstaller(bench.dir / "nsis", product, false), {"--unsigned"});
    ASSERT_EQ(nsisCode, 0) << nsisOutput;
    EXPECT_NE(nsisOutput.find(nsisNote), std::string::npos) << nsisOutput;

    // The answer carries the words as the record has them.
    auto server = bench.StartServer();
    version = 0;
    for (const auto& c : cases)
    {
        const std::string sku = "words" + std::to_string(++version);
        const pt::ptree served = Served(sku);
        EXPECT_EQ(served.count("silent"), c.words.empty() ? 0u : 1u) << sku;
        EXPECT_EQ(served.get<std::string>("silent", ""), c.words) << sku;
    }
    EXPECT_EQ(Served("nsis").get<std::string>("silent", ""), "/S");
    EXPECT_EQ(Served("signedwords").get<std::string>("signature_v2", ""),
              signedRecord.get<std::string>("signature_v2", ""));
    EXPECT_EQ(Served("nsis").get<std::string>("version", ""), "2.1.0.0");
}

TEST_F(PublishReleaseTest, OpensslKeysSignAndBadKeyFilesPublishNothing)
{
    const fs::path openssl = "/usr/bin/openssl";
    const fs::path generated = bench.dir / "openssl-key.pem";
    if (fs::exists(openssl))
    {
        ASSERT_EQ(CapturedChildProcess::Run(openssl.string(),
                                            {"genpkey", "-algorithm", "ed25519", "-out", generated.string()})
                      .first,
                  0);
        const auto [code, output] = Publish("viaopenssl", Installer("setup.exe", "x"),
                                            {"--version", "1.0", "--signing-key", generated.string()});
        EXPECT_EQ(code, 0) << output;
        EXPECT_EQ(ReadJson(Record("viaopenssl")).get<std::string>("signature").size(), 88u);
    }

    const fs::path notPem = bench.dir.WriteFile("not-a-key.pem", "hello");
    const fs::path publicOnly = bench.dir.WriteFile(
        "public.pem", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAebVWLo/mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ=\n"
                      "-----END PUBLIC KEY-----\n");
    const fs::path ecKey = bench.dir / "ec-key.pem";
    std::vector<std::pair<fs::path, std::string>> cases = {
        {bench.dir / "missing.pem", "cannot read the signing key"},
        {notPem, "is not a PEM private key"},
        {publicOnly, "is not a PEM private key"},
    };
    if (fs::exists(openssl) &&
        CapturedChildProcess::Run(openssl.string(), {"genpkey", "-algorithm", "EC", "-pkeyopt",
                                                     "ec_paramgen_curve:P-256", "-out", ecKey.string()})
                .first == 0)
        cases.emplace_back(ecKey, "is not an Ed25519 key");
    for (const auto& [file, message] : cases)
    {
        SCOPED_TRACE(file.string());
        const auto [code, output] =
            Publish("badkey", Installer("setup.exe", "x"), {"--version", "1.0", "--signing-key", file.string()});
        EXPECT_EQ(code, 1);
        EXPECT_NE(output.find("publish-release: "), std::string::npos) << output;
        EXPECT_NE(output.find(message), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(Record("badkey")));
        EXPECT_FALSE(fs::exists(fs::path(bench.releases) / "installers" / "stable" / "badkey"));
    }
}

TEST_F(PublishReleaseTest, ARecordWriteThatFailsPartWayLeavesThePreviousRecordServed)
{
    ASSERT_EQ(Publish("demo", Installer("setup.exe", "release one"), {"--version", "1.0"}).first, 0);
    auto server = bench.StartServer();
    const std::string before = ReadFile(Record("demo"));

    // Under a file size limit that the installer fits and the new record, with
    // its release notes, does not: the write stops part-way.
    const fs::path notes = bench.dir.WriteFile("notes.html", "<p>" + std::string(300000, 'n') + "</p>");
    const auto [code, output] = CapturedChildProcess::Run(
        "/usr/bin/prlimit", {"--fsize=65536", bench.PublishBinary(), "--releases", bench.releases, "--sku", "demo",
                             "--installer", Installer("setup.exe", "release two").string(), "--version", "2.0",
                             "--release-notes", notes.string()});
    EXPECT_NE(code, 0) << output;
    EXPECT_TRUE(ReadFile(Record("demo")) == before) << "the record changed";
    ExpectServed("demo", "1.0", "release one");
    EXPECT_EQ(StrayRecordWrites("demo"), 1) << "the killed write's temporary file";

    // The next publish clears what the killed one left.
    const auto [again, againOutput] =
        Publish("demo", Installer("setup.exe", "release two"), {"--version", "2.0", "--release-notes", notes.string()});
    ASSERT_EQ(again, 0) << againOutput;
    ExpectServed("demo", "2.0", "release two");
    EXPECT_EQ(StrayRecordWrites("demo"), 0);
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}

TEST_F(PublishReleaseTest, TextsThatAreNotUtf8AreRefusedNamingTheOption)
{
    const std::string latin1 = "caf\xe9";
    const fs::path notes = bench.dir.WriteFile("latin1.html", "<p>" + latin1 + "</p>");
    const std::string link = "https://example.invalid/" + latin1;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--name", latin1},
        {"--name", "\xc0\xae"},     // overlong
        {"--name", "\xed\xa0\x80"}, // a surrogate
        {"--name", "\xe2\x82"},     // cut short
        {"--platform-display", latin1},
        {"--release-notes", notes.string()},
        {"--product-page", link},
        {"--faq", link},
        {"--buy", link},
        {"--product-resources", link},
    };
    for (const auto& [option, value] : cases)
    {
        SCOPED_TRACE(option);
        const auto [code, output] = Publish("demo", Installer("setup.exe", "x"), {"--version", "1.0", option, value});
        EXPECT_EQ(code, 2) << output;
        EXPECT_NE(output.find("publish-release: " + option), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(fs::path(bench.releases) / "installers"));
    }

    // Text beyond ASCII that is UTF-8 goes through as it is.
    const std::string text = "Caf\xc3\xa9 \xe2\x9c\x93";
    const auto [code, output] =
        Publish("demo", Installer("setup.exe", "x"), {"--version", "1.0", "--name", text, "--platform-display", text});
    ASSERT_EQ(code, 0) << output;
    auto server = bench.StartServer();
    EXPECT_EQ(Served("demo").get<std::string>("name"), text);
    EXPECT_EQ(Served("demo").get<std::string>("platform_display_version"), text);
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}

TEST_F(PublishReleaseTest, AnUnreadableRecordIsRecoveredByRollbackOrReplaceAndKeptAside)
{
    ASSERT_EQ(Publish("demo", Installer("setup.exe", "release one"), {"--version", "1.0"}).first, 0);
    ASSERT_EQ(Publish("demo", Installer("setup.exe", "release two"), {"--version", "2.0"}).first, 0);
    auto server = bench.StartServer();
    const auto writeRecord = [&](const std::string& text) {
        std::ofstream(Record("demo").string(), std::ios::binary | std::ios::trunc) << text;
    };

    // A byte that is not UTF-8, as an older publish could write: the release
    // kept inside is still whole, so a rollback brings it back.
    std::string latin1 = ReadFile(Record("demo"));
    latin1.insert(latin1.find("\"demo\"") + 1, "\xe9");
    writeRecord(latin1);
    const auto [refused, refusedOutput] = Publish("demo", Installer("setup.exe", "release three"), {"--version", "3.0"});
    EXPECT_EQ(refused, 1) << refusedOutput;
    EXPECT_NE(refusedOutput.find("--replace"), std::string::npos) << refusedOutput;
    EXPECT_EQ(ReadFile(Record("demo")), latin1);
    const auto [rolledBack, rollbackOutput] = bench.Publish({"--sku", "demo", "--rollback"});
    ASSERT_EQ(rolledBack, 0) << rollbackOutput;
    ExpectServed("demo", "1.0", "release one");
    EXPECT_EQ(SetAside("demo"), std::vector<std::string>{latin1});

    // Cut short: nothing to roll back to, and the refusal changes nothing;
    // a publish with --replace starts afresh.
    const std::string cut = ReadFile(Record("demo")).substr(0, 40);
    writeRecord(cut);
    const auto [noRollback, noRollbackOutput] = bench.Publish({"--sku", "demo", "--rollback"});
    EXPECT_EQ(noRollback, 1) << noRollbackOutput;
    EXPECT_NE(noRollbackOutput.find("--replace"), std::string::npos) << noRollbackOutput;
    EXPECT_EQ(ReadFile(Record("demo")), cut);
    const auto [replaced, replaceOutput] =
        Publish("demo", Installer("setup.exe", "release three"), {"--version", "3.0", "--replace"});
    ASSERT_EQ(replaced, 0) << replaceOutput;
    ExpectServed("demo", "3.0", "release three");
    EXPECT_EQ(SetAside("demo"), (std::vector<std::string>{latin1, cut}));
    EXPECT_EQ(ReleaseBench::StopServer(*server), 0);
}
