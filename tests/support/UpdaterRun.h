#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace Korvane::Test
{
// The real updater program run to its end on an X display, with its user's
// home (downloads, configuration, local data) in home.
class UpdaterRun
{
public:
    // Its exit code; its output goes to output. A run that has not ended
    // after a generous time (a sanitizer build on a busy machine is slow) is
    // killed and fails the test.
    static int Run(const std::string& binary, const std::vector<std::string>& arguments, const std::string& display,
                   const boost::filesystem::path& home, std::string& output);
};
}
