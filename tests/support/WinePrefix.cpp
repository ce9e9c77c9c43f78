#include "tests/support/WinePrefix.h"

#include "tests/support/ChildProcess.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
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
