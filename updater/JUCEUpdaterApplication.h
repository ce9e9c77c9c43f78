#pragma once

#include "updater/UpdaterLookAndFeel.h"
#include "updater/UpdaterWindow.h"

#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Korvane::Updater
{
// The application the toolkit drives: parses the command line, installs the
// look and feel, creates the one window and starts the update; at shutdown
// hands the window's relaunch decision on to the end of the process.
class JUCEUpdaterApplication : public juce::JUCEApplication
{
public:
    // releaseKeys: the release keys built into the program (base64 Ed25519
    // public keys); with any, only signed releases are installed.
    explicit JUCEUpdaterApplication(std::vector<std::string> releaseKeys = {});
    ~JUCEUpdaterApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void suspended() override;
    void resumed() override;

private:
    // The system's counted request to quit, handed to the window: after it
    // nothing is started again.
    void requestQuit();

    // Turns the system's termination signal into the toolkit's quit request
    // on the message thread.
    class TerminationPoll : public juce::Timer
    {
    public:
        void timerCallback() override;
    };

    std::unique_ptr<UpdaterWindow> mainWindow;
    std::unique_ptr<UpdaterLookAndFeel> lookAndFeel;
    TerminationPoll terminationPoll;
    const std::vector<std::string> releaseKeys;
};
}
