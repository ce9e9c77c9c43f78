// The process entry: the toolkit runs the application; after it has shut
// down, the updated product is started again when the window asked for it.

#include "common/CLog.h"
#include "common/platform/CommandLineWords.h"
#include "common/platform/Display.h"
#include "common/platform/TerminationSignal.h"
#include "updater/CommandLine.h"
#include "updater/JUCEUpdaterApplication.h"
#include "updater/ReleaseKeys.h"
#include "updatemanager/src/report/InstallReportSender.h"

#include <iostream>
#include <string>
#include <vector>

namespace
{
juce::JUCEApplicationBase* CreateApplication()
{
    return new Korvane::Updater::JUCEUpdaterApplication(Korvane::Updater::BuiltInReleaseKeys());
}

// True when the command line would pass the grammar. The real parse, with
// its usage text and exit code, runs in the application's initialise.
bool CommandLineIsUsable()
{
    std::vector<std::string> words = Korvane::Platform::CommandLineWords();
    if (!words.empty())
        words.erase(words.begin());
    Korvane::Updater::CommandLineOptions options;
    std::vector<std::string> relaunchWords;
    return Korvane::Updater::ParseCommandLineWords(words, options, relaunchWords);
}
}

int main(int argc, char* argv[])
{
    // A usage error is reported as one whether or not there is a display.
    if (!CommandLineIsUsable())
        Korvane::Updater::ParseCommandLine();

    // Without a display the toolkit cannot show the window; say so instead
    // of ending as if an update had run.
    std::string reason;
    if (!Korvane::Platform::DisplayAvailable(reason))
    {
        std::cerr << "updater: no display to show the update window (" << reason << ")" << std::endl;
        return 1;
    }
    Korvane::Platform::CatchTerminationRequests();

    juce::JUCEApplicationBase::createInstance = &CreateApplication;
    juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));

    using namespace Korvane::Updater;
    // Install reports still on their way get at most 2 s, whatever follows.
    Korvane::UpdateManager::InstallReportSender::WaitForPending();
    if (relaunchOnExit && !relaunchArguments.empty())
        Relaunch();
    CLog::Instance(); // the log is destroyed even when nothing created it
    CLog::Destroy();
    return 0;
}
