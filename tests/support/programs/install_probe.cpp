// Stands in for a product installer (and for a product that is started
// again): appends its argument vector (argv[0] included, one argument a line,
// then an empty line) to the file named by KORVANE_INSTALL_PROBE_OUT, and
// exits with N when given "--exit=N" or, failing that, KORVANE_INSTALL_PROBE_EXIT=N.
// With KORVANE_INSTALL_PROBE_HOLD set it first waits until the file named
// there exists, so a test can look at what an install in progress looks like.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    const char* hold = std::getenv("KORVANE_INSTALL_PROBE_HOLD");
    struct stat info;
    // Bounded, so that a test that forgets to let go cannot leave it behind.
    for (int i = 0; hold != nullptr && *hold != '\0' && stat(hold, &info) != 0 && i < 12000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const char* exitText = std::getenv("KORVANE_INSTALL_PROBE_EXIT");
    int exitCode = exitText != nullptr ? std::atoi(exitText) : 0;
    const char* out = std::getenv("KORVANE_INSTALL_PROBE_OUT");
    std::ofstream record(out ? out : "", std::ios::app | std::ios::binary);
    for (int i = 0; i < argc; ++i)
    {
        record << argv[i] << '\n';
        if (std::strncmp(argv[i], "--exit=", 7) == 0)
            exitCode = std::atoi(argv[i] + 7);
    }
    record << '\n';
    return exitCode;
}
