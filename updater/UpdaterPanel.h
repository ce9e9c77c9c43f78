#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Korvane::Updater
{
// The window's content: a one-line message over a progress bar, or, once the
// user has to decide, the "Launch Installer" and "Quit" buttons instead of the bar.
class UpdaterPanel : public juce::Component, public juce::Button::Listener
{
public:
    using Action = std::function<void()>;

    UpdaterPanel(const juce::String& name, Action launchAction, Action quitAction);
    ~UpdaterPanel() override;

    void setMessage(const juce::String& text);
    juce::String getMessage() const;
    // Hides the progress bar and shows both buttons, for the rest of the panel's life.
    void showButtons();
    bool buttonsShown() const;

    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // Read by the progress bar at every repaint: 0 to 1, or negative for an
    // empty bar without text. Written by the window on the message thread.
    double progress = 0.0;

private:
    juce::Label messageLabel;
    juce::ProgressBar progressBar;
    juce::TextButton launchButton;
    juce::TextButton quitButton;
    Action launchAction;
    Action quitAction;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdaterPanel)
};
}
