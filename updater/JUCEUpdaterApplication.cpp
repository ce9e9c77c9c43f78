#include "updater/JUCEUpdaterApplication.h"

#include "common/platform/TerminationSignal.h"
#include "updater/CommandLine.h"
#include "updater/UpdateLog.h"

#include <korvane/UpdaterVersion.h>

#include <iostream>

namespace Korvane::Updater
{
JUCEUpdaterApplication::JUCEUpdaterApplication(std::vector<std::string> releaseKeys)
    : releaseKeys(std::move(releaseKeys))
{
}

JUCEUpdaterApplication::~JUCEUpdaterApplication()
{
    terminationPoll.stopTimer();
    lookAndFeel.reset();
    mainWindow.reset();
}

const juce::String JUCEUpdaterApplication::getApplicationName()
{
    return "Updater";
}

const juce::String JUCEUpdaterApplication::getApplicationVersion()
{
    return Korvane::kUpdaterVersion;
}

bool JUCEUpdaterApplication::moreThanOneInstanceAllowed()
{
    return juce::JUCEApplication::moreThanOneInstanceAllowed();
}

void JUCEUpdaterApplication::initialise(const juce::String& /*commandLine*/)
{
    // The parser reads the process's own command line.
    const CommandLineOptions options = ParseCommandLine();
    if (!options.logFile.empty())
    {
        std::string why;
        if (!UpdateLog::SwitchOn(options.logFile, why))
            std::cerr << "updater: cannot write the log to " << options.logFile << ": " << why << std::endl;
    }

    lookAndFeel = std::make_unique<UpdaterLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());

    // A request that arrives while the product is registered (the server is
    // asked synchronously) is taken on the first tick of the loop.
    terminationPoll.startTimer(100);

    mainWindow = std::make_unique<UpdaterWindow>(options.sku, options.server, options.affinity,
                                                 Korvane::UpdateManager::ReleaseVerifier(releaseKeys));
    mainWindow->startUpdate();
}

void JUCEUpdaterApplication::shutdown()
{
    terminationPoll.stopTimer();
    if (mainWindow != nullptr)
        relaunchOnExit = mainWindow->isRelaunchRequested();
    mainWindow.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void JUCEUpdaterApplication::anotherInstanceStarted(const juce::String& /*commandLine*/)
{
}

void JUCEUpdaterApplication::systemRequestedQuit()
{
    Platform::CountQuitRequest();
    requestQuit();
}

void JUCEUpdaterApplication::requestQuit()
{
    if (mainWindow != nullptr)
        mainWindow->requestSystemQuit();
    else
        quit();
}

void JUCEUpdaterApplication::suspended()
{
}

void JUCEUpdaterApplication::resumed()
{
}

void JUCEUpdaterApplication::TerminationPoll::timerCallback()
{
    // The signal handler has counted the request already.
    if (!Platform::TakeTerminationRequest())
        return;
    if (auto* application = dynamic_cast<JUCEUpdaterApplication*>(juce::JUCEApplicationBase::getInstance()))
        application->requestQuit();
}
}
