#include "tests/support/WinePrefix.h"

#include "tests/support/ChildProcess.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Korvane::Test
{
namespace
{
std::string UserName()
{
    const char* user = std::getenv("USER");
    if (user != nullptr && *user != '\0')
        return user;
    return getuid() == 0 ? "root" : "user";
}
}

WinePrefix::WinePrefix(std::string loaderPath, const std::string& display) : loader(std::move(loaderPath))
{
    fs::create_directories(dir / "home" / "Downloads");
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "prefix");
    fs::permissions(dir / "run", fs::owner_all);
    environment = ChildProcess::InheritedEnvironment();
    environment.insert(environment.end(),
                       {"HOME=" + (dir / "home").string(), "USER=" + UserName(),
                        "WINEPREFIX=" + (dir / "prefix").string(), "WINEARCH=win64", "WINEDEBUG=-all",
                        // No Mono or Gecko install prompts.
                        "WINEDLLOVERRIDES=mscoree,mshtml=", "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                        "DISPLAY=" + display,
                        // Wine reads a program's words from its Unix command
                        // line in the locale's character set: without a UTF-8
                        // locale, each byte of a non-ASCII letter arrives as a
                        // letter of its own.
                        "LC_ALL=C.UTF-8"});
    // Without a persistent server every program waits for the server's
    // shutdown delay before it ends.
    RunTool({"wineserver", "-p"});
    RunTool({loader, "wineboot", "--init"});
    // A crashed program ends at once with its fault on standard error,
    // instead of waiting behind Wine's crash dialog for a click.
    RunTool({loader, "reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0",
             "/f"});
}

WinePrefix::~WinePrefix()
{
    try
    {
        RunTool({"wineserver", "-k"});
    }
    catch (...)
    {
        // Already gone.
    }
}

void WinePrefix::RunTool(const std::vector<std::string>& words) const
{
    ChildProcess::Run(words, environment, std::chrono::minutes(5));
}

std::string WinePrefix::RegistryText(const std::string& key, const std::string& name, int view) const
{
    std::string listed;
    try
    {
        listed = ChildProcess::Run({loader, "reg", "query", key, "/v", name, "/reg:" + std::to_string(view)},
                                   environment, std::chrono::minutes(2));
    }
    catch (const std::runtime_error&)
    {
        return {}; // reg ends with 1 when there is no such key or value
    }
    // "    NAME    REG_SZ    TEXT\r\n"
    const std::string type = "    REG_SZ    ";
    const std::size_t at = listed.find(type);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + type.size();
    return listed.substr(start, listed.find_first_of("\r\n", start) - start);
}

fs::path WinePrefix::DriveC() const
{
    return dir / "prefix" / "drive_c";
}

fs::path WinePrefix::Downloads() const
{
    return DriveC() / "users" / UserName() / "Downloads";
}

std::string WinePrefix::WindowsPath(const fs::path& path)
{
    std::string text = "Z:" + fs::absolute(path).string();
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}
}
