#include "tests/support/ReleaseBench.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <gtest/gtest.h>

#include <csignal>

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
    return ChildProcess::Run(PublishBinary(), words);
}

std::unique_ptr<ChildProcess> ReleaseBench::StartServer(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{"--releases", releases, "--port", "0", "--access-log", accessLog};
    words.insert(words.end(), arguments.begin(), arguments.end());
    auto server = std::make_unique<ChildProcess>(ServerBinary(), words);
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

int ReleaseBench::StopServer(ChildProcess& server)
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
} // namespace Korvane::Test
