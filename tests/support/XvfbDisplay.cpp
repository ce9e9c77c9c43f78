#include "tests/support/XvfbDisplay.h"

#include "tests/support/WaitFor.h"

#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <sstream>

namespace Korvane::Test
{
namespace
{
const char* const kXvfb = "/usr/bin/Xvfb";
}

bool XvfbDisplay::Installed()
{
    return boost::filesystem::exists(kXvfb);
}

XvfbDisplay::XvfbDisplay()
{
    // -displayfd 1: Xvfb picks a free display and writes its number to our pipe.
    process = std::make_unique<CapturedChildProcess>(
        kXvfb, std::vector<std::string>{"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    std::string number;
    WaitFor([&] {
        // Warnings may come first: the number is a line of digits alone.
        std::istringstream lines(process->Output());
        for (std::string line; std::getline(lines, line) && number.empty();)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && !lines.eof())
                number = line;
        return !number.empty() || !process->Running();
    });
    if (!number.empty() && process->Running())
        name = ":" + number;
}

XvfbDisplay::~XvfbDisplay()
{
    if (process->Running())
        process->Signal(SIGTERM);
    process->Wait();
}
} // namespace Korvane::Test
