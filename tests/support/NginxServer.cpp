#include "tests/support/NginxServer.h"

#include "tests/support/HttpProbe.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <fstream>

namespace fs = boost::filesystem;

namespace Korvane::Test
{
namespace
{
const char* const kNginx = "/usr/sbin/nginx";
}

bool NginxServer::Installed()
{
    return fs::exists(kNginx);
}

namespace
{
// nginx's own configuration in folder, with the server block included; its path.
fs::path WriteConfiguration(const fs::path& folder, const fs::path& include)
{
    fs::create_directories(folder / "tmp");
    const std::string tmp = (folder / "tmp").string();
    const fs::path config = folder / "nginx.conf";
    std::ofstream(config.string()) << "daemon off;\nworker_processes 1;\npid " << (folder / "nginx.pid").string()
                                   << ";\nerror_log " << (folder / "error.log").string()
                                   << ";\nevents { worker_connections 64; }\nhttp {\n    access_log "
                                   << (folder / "access.log").string() << ";\n    client_body_temp_path " << tmp
                                   << ";\n    proxy_temp_path " << tmp << ";\n    fastcgi_temp_path " << tmp
                                   << ";\n    uwsgi_temp_path " << tmp << ";\n    scgi_temp_path " << tmp
                                   << ";\n    include " << include.string() << ";\n}\n";
    return config;
}

std::vector<std::string> Arguments(const fs::path& folder, const fs::path& config)
{
    return {"-e", (folder / "error.log").string(), "-p", folder.string(), "-c", config.string()};
}
} // namespace

std::pair<int, std::string> NginxServer::Check(const fs::path& folder, const fs::path& include)
{
    std::vector<std::string> arguments = Arguments(folder, WriteConfiguration(folder, include));
    arguments.push_back("-t");
    return CapturedChildProcess::Run(kNginx, arguments);
}

NginxServer::NginxServer(const fs::path& folder, const fs::path& include, const std::string& url) : folder(folder)
{
    process = std::make_unique<CapturedChildProcess>(kNginx, Arguments(folder, WriteConfiguration(folder, include)));
    WaitFor([&] { return HttpProbe::Fetch(url + "/").status != 0 || !process->Running(); });
    running = process->Running();
}

NginxServer::~NginxServer()
{
    if (process->Running())
        process->Signal(SIGTERM);
    process->Wait();
}

std::string NginxServer::Diagnostics() const
{
    return process->Output() + ReadFile(folder / "error.log");
}
} // namespace Korvane::Test
