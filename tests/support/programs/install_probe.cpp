// Stands in for a product installer: appends its argument vector (argv[0]
// included, one argument a line, then an empty line) to the file named by
// KORVANE_INSTALL_PROBE_OUT, and exits with N when given "--exit=N".
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv)
{
    int exitCode = 0;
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
