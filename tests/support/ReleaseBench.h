#pragma once

#include "tests/support/CapturedChildProcess.h"
#include "tests/support/TempDir.h"

#include <boost/property_tree/ptree.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Korvane::Test
{
// A releases folder in a scratch folder with the real publish-release and
// resources-server binaries (from binDir) working on it.
//
//   ReleaseBench bench(TestBinDir());
//   auto installer = bench.dir.WriteFile("in/setup.exe", "...");
//   ASSERT_EQ(bench.Publish({"--sku", "demo", "--installer", installer.string(), "--version", "1.0"}).first, 0);
//   auto server = bench.StartServer();
//   HttpProbe::Fetch(bench.url + "/api/resources/soft/demo/windows/latest");
class ReleaseBench
{
public:
    explicit ReleaseBench(const std::string& binDir);
    ~ReleaseBench();

    // publish-release --releases FOLDER arguments...: exit code and output.
    std::pair<int, std::string> Publish(const std::vector<std::string>& arguments) const;
    // Publishes version of "demo" as an installer script that writes its
    // version to $KORVANE_TEST_INSTALLED, then runs body; extra words follow.
    // The script is named by version: 2.0's file left in Downloads is not 1.0's.
    std::pair<int, std::string> PublishRecordingInstaller(const std::string& version, const std::string& body,
                                                          const std::vector<std::string>& extra) const;
    // publish-release --releases FOLDER --sku SKU words...: a change of the
    // current release (a rollout, a halt); fails the test when refused.
    void Change(const std::string& sku, const std::vector<std::string>& words) const;
    // Starts resources-server on a free loopback port with an access log in
    // the scratch folder; sets url. Fails the test when it does not come up.
    // launcher: a program and its words that start the server in turn.
    std::unique_ptr<CapturedChildProcess> StartServer(const std::vector<std::string>& arguments = {},
                                                      const std::vector<std::string>& launcher = {});
    // Stops a server with SIGTERM and returns its exit code.
    static int StopServer(CapturedChildProcess& server);
    // The "resources" entries of an answer; throws on a body that is not one.
    static std::vector<boost::property_tree::ptree> Entries(const std::string& answer);
    // A loopback port free at the time of asking, for servers that need one named.
    static unsigned short FreePort();
    // MD5 of bytes as 32 lower-case hex digits, computed here independently.
    static std::string Md5(const std::string& bytes);
    // SHA-256 of bytes as 64 lower-case hex digits, the same way.
    static std::string Sha256(const std::string& bytes);
    // Report requests in an access log (resources-server's or nginx's); 0 for no log yet.
    static int ReportsLogged(const boost::filesystem::path& log);

    std::string PublishBinary() const { return binDir + "/publish-release"; }
    std::string ServerBinary() const { return binDir + "/resources-server"; }

    TempDir dir;
    std::string releases;  // the releases folder
    std::string accessLog; // the server's access log file
    std::string url;       // the running server's address
    unsigned short port = 0;

private:
    std::string binDir;
};
} // namespace Korvane::Test
