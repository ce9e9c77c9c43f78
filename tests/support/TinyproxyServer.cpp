#include "tests/support/TinyproxyServer.h"

#include "tests/support/ReleaseBench.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <fstream>

namespace fs = boost::filesystem;

namespace Korvane::Test
{
namespace
{
const char* const kTinyproxy = "/usr/bin/tinyproxy";

bool Accepts(uint16_t port)
{
    try
    {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
        return true;
    }
    catch (...)
    {
        return false;
    }
}
}

bool TinyproxyServer::Installed()
{
    return fs::exists(kTinyproxy);
}

TinyproxyServer::TinyproxyServer(const fs::path& folder, const std::vector<uint16_t>& connectPorts)
    : folder(folder), port(ReleaseBench::FreePort())
{
    fs::create_directories(folder);
    std::ofstream config((folder / "tinyproxy.conf").string());
    config << "Port " << port << "\nListen 127.0.0.1\nBind 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
           << "LogFile \"" << (folder / "tinyproxy.log").string() << "\"\nLogLevel Info\nMaxClients 16\n";
    for (const uint16_t allowed : connectPorts)
        config << "ConnectPort " << allowed << "\n";
    config.close();
    process = std::make_unique<CapturedChildProcess>(
        kTinyproxy, std::vector<std::string>{"-d", "-c", (folder / "tinyproxy.conf").string()});
    WaitFor([&] { return Accepts(port) || !process->Running(); });
    running = process->Running();
}

TinyproxyServer::~TinyproxyServer()
{
    if (process->Running())
        process->Signal(SIGTERM);
    process->Wait();
}

std::string TinyproxyServer::Url() const
{
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string TinyproxyServer::Log() const
{
    return fs::exists(folder / "tinyproxy.log") ? ReadFile(folder / "tinyproxy.log") : std::string();
}

std::string TinyproxyServer::Diagnostics() const
{
    return process->Output() + Log();
}
}
