#include "tests/support/UpdaterRun.h"

#include "tests/support/BuildPaths.h"
#include "tests/support/CapturedChildProcess.h"
#include "tests/support/WaitFor.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <csignal>

namespace Korvane::Test
{
int UpdaterRun::Run(const std::string& binary, const std::vector<std::string>& arguments, const std::string& display,
                    const boost::filesystem::path& home, std::string& output)
{
    CapturedChildProcess updater(binary, arguments,
                                 {{"DISPLAY", display},
                                  {"LSAN_OPTIONS", "suppressions=" + SourceDir() +
                                                   "/tests/lsan-system-libraries.supp:print_suppressions=0"},
                                  {"HOME", home.string()},
                                  {"XDG_CONFIG_HOME", (home / ".config").string()}});
    if (!WaitFor([&] { return !updater.Running(); }, std::chrono::seconds(240)))
    {
        updater.Signal(SIGKILL);
        ADD_FAILURE() << "the updater did not finish: " << updater.Output();
    }
    const int code = updater.Wait();
    output = updater.Output();
    return code;
}
}
