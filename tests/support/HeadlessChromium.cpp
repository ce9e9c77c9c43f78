#include "tests/support/HeadlessChromium.h"

#include "tests/support/CapturedChildProcess.h"

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

namespace fs = boost::filesystem;

namespace Korvane::Test
{
std::string HeadlessChromium::Binary()
{
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(path, X_OK) == 0)
            return path;
    return "";
}

std::pair<int, std::string> HeadlessChromium::Run(const std::string& url, const std::vector<std::string>& extra,
                                                  const fs::path& scratch)
{
    static int runs = 0;
    const fs::path profile = scratch / ("chromium-profile-" + std::to_string(++runs));
    fs::remove_all(profile);
    fs::create_directories(profile);
    std::vector<std::string> words{"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--user-data-dir=" + profile.string()};
    if (::geteuid() == 0)
        words.push_back("--no-sandbox");
    words.insert(words.end(), extra.begin(), extra.end());
    words.push_back(url);
    return CapturedChildProcess::Run(Binary(), words, {{"HOME", scratch.string()}});
}

std::string HeadlessChromium::Document(const std::string& output)
{
    const std::size_t start = output.find("<html");
    const std::size_t end = output.rfind("</html>");
    if (start == std::string::npos || end == std::string::npos || end < start)
        return "";
    return output.substr(start, end + 7 - start);
}
} // namespace Korvane::Test
