#include "tests/support/ReleaseBench.h"

#include "tests/support/TempDir.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/SHA2Engine.h>
#include <Poco/Net/ServerSocket.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace Korvane::Test
{
ReleaseBench::ReleaseBench(const std::string& binDir)
    : releases((dir / "releases").string()), accessLog((dir / "access.log").string()), binDir(binDir)
{
}

ReleaseBench::~ReleaseBench() = default;

std::pair<int, std::string> ReleaseBench::Publish(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> words{"--releases", releases};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return CapturedChildProcess::Run(PublishBinary(), words);
}

void ReleaseBench::Change(const std::string& sku, const std::vector<std::string>& words) const
{
    std::vector<std::string> arguments{"--sku", sku};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const auto [code, output] = Publish(arguments);
    EXPECT_EQ(code, 0) << output;
}

std::unique_ptr<CapturedChildProcess> ReleaseBench::StartServer(const std::vector<std::string>& arguments,
                                                                const std::vector<std::string>& launcher)
{
    std::vector<std::string> words{"--releases", releases, "--port", "0", "--access-log", accessLog};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::string program = ServerBinary();
    if (!launcher.empty())
    {
        words.insert(words.begin(), program);
        words.insert(words.begin(), launcher.begin() + 1, launcher.end());
        program = launcher.front();
    }
    auto server = std::make_unique<CapturedChildProcess>(program, words);
    const std::string marker = "listening on ";
    if (!server->WaitForOutput(marker))
    {
        ADD_FAILURE() << "resources-server did not start: " << server->Output();
        return server;
    }
    const std::string output = server->Output();
    const std::size_t start = output.find(marker) + marker.size();
    url = output.substr(start, output.find('\n', start) - start);
    port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
    return server;
}

int ReleaseBench::StopServer(CapturedChildProcess& server)
{
    server.Signal(SIGTERM);
    return server.Wait();
}

std::string ReleaseBench::Md5(const std::string& bytes)
{
    Poco::MD5Engine engine;
    engine.update(bytes.data(), bytes.size());
    return Poco::DigestEngine::digestToHex(engine.digest());
}

std::pair<int, std::string> ReleaseBench::PublishRecordingInstaller(const std::string& version,
                                                                   const std::string& body,
                                                                   const std::vector<std::string>& extra) const
{
    const boost::filesystem::path installer = dir / "in" / ("demo-setup-" + version + ".sh");
    WriteShellScript(installer, "printf " + version + " > \"$KORVANE_TEST_INSTALLED\"\n" + body + "\n");
    std::vector<std::string> words{"--sku", "demo", "--installer", installer.string(), "--version", version};
    words.insert(words.end(), extra.begin(), extra.end());
    return Publish(words);
}

int ReleaseBench::ReportsLogged(const boost::filesystem::path& log)
{
    if (!boost::filesystem::exists(log))
        return 0;
    const std::string text = ReadFile(log);
    int count = 0;
    for (std::size_t at = text.find("\"GET /api/report?"); at != std::string::npos;
         at = text.find("\"GET /api/report?", at + 1))
        ++count;
    return count;
}

std::string ReleaseBench::Sha256(const std::string& bytes)
{
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(bytes.data(), bytes.size());
    return Poco::DigestEngine::digestToHex(engine.digest());
}

std::vector<boost::property_tree::ptree> ReleaseBench::Entries(const std::string& answer)
{
    boost::property_tree::ptree tree;
    std::istringstream in(answer);
    boost::property_tree::read_json(in, tree);
    std::vector<boost::property_tree::ptree> entries;
    for (const auto& item : tree.get_child("resources"))
        entries.push_back(item.second);
    return entries;
}

unsigned short ReleaseBench::FreePort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    return socket.address().port();
}
} // namespace Korvane::Test
