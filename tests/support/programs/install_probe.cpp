// Stands in for a product installer (and for a product that is started
// again): appends the words of its command line (the program itself first, one
// word a line, then an empty line) to the file named by KORVANE_INSTALL_PROBE_OUT,
// and exits with N when given "--exit=N" or, failing that, KORVANE_INSTALL_PROBE_EXIT=N.
// Given "--pause=MS" it takes that many milliseconds before it ends.
// With KORVANE_INSTALL_PROBE_STARTED set it first creates the file named there;
// with KORVANE_INSTALL_PROBE_HOLD set it then waits until the file named there
// exists, so a test can look at what an install in progress looks like.
// With KORVANE_INSTALL_PROBE_FDS set it appends one line to the file named
// there: the descriptors above standard error it was started with (POSIX).
#include "common/platform/CommandLineWords.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace
{
std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Read before anything of its own is opened; the listing's own descriptor
// is the one that names the listed folder.
std::string InheritedDescriptors()
{
    namespace fs = std::filesystem;
    std::string found;
    std::error_code error;
    for (fs::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end; entry.increment(error))
    {
        const std::string fd = entry->path().filename().string();
        std::error_code unread;
        if (std::atoi(fd.c_str()) > 2 && fs::read_symlink(entry->path(), unread).filename() != "fd")
            found += (found.empty() ? "" : " ") + fd;
    }
    return found;
}
}

int main()
{
    const std::string inherited = InheritedDescriptors();
    const std::string fdsFile = Setting("KORVANE_INSTALL_PROBE_FDS");
    if (!fdsFile.empty())
        std::ofstream(fdsFile, std::ios::app) << inherited << '\n';
    const std::string started = Setting("KORVANE_INSTALL_PROBE_STARTED");
    if (!started.empty())
        std::ofstream{started};
    const std::string hold = Setting("KORVANE_INSTALL_PROBE_HOLD");
    // Bounded, so that a test that forgets to let go cannot leave it behind.
    for (int i = 0; !hold.empty() && !std::ifstream(hold) && i < 12000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const std::string exitText = Setting("KORVANE_INSTALL_PROBE_EXIT");
    int exitCode = exitText.empty() ? 0 : std::atoi(exitText.c_str());
    std::ofstream record(Setting("KORVANE_INSTALL_PROBE_OUT"), std::ios::app | std::ios::binary);
    // Words as the program sees them: on Windows split from its command line.
    for (const std::string& word : Korvane::Platform::CommandLineWords())
    {
        record << word << '\n';
        if (word.compare(0, 7, "--exit=") == 0)
            exitCode = std::atoi(word.c_str() + 7);
        if (word.compare(0, 8, "--pause=") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(word.c_str() + 8)));
    }
    record << '\n';
    return exitCode;
}
