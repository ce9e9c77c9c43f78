#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <utility>
#include <vector>

namespace Korvane::Test
{
// Debian's Chromium, headless, once per page: no network of its own (no
// updates, sync or QUIC), a fresh empty profile each run, and the sandbox
// off only where it cannot work (as root).
class HeadlessChromium
{
public:
    // The browser's path; empty when it is not installed.
    static std::string Binary();
    // Loads url with the extra words (--screenshot=FILE, --dump-dom...):
    // exit code and merged output. scratch: a folder for the profile.
    static std::pair<int, std::string> Run(const std::string& url, const std::vector<std::string>& extra,
                                           const boost::filesystem::path& scratch);
    // The document that --dump-dom printed, from "<html" to "</html>".
    static std::string Document(const std::string& output);
};
} // namespace Korvane::Test
