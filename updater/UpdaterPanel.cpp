#include "updater/UpdaterPanel.h"

#include <algorithm>
#include <utility>

namespace Korvane::Updater
{
UpdaterPanel::UpdaterPanel(const juce::String& name, Action launchAction, Action quitAction)
    : juce::Component(name),
      messageLabel("message", {}),
      progressBar(progress),
      launchButton("Launch Installer"),
      quitButton("Quit"),
      launchAction(std::move(launchAction)),
      quitAction(std::move(quitAction))
{
    messageLabel.setJustificationType(juce::Justification::centred);

    for (juce::TextButton* button : {&launchButton, &quitButton})
    {
        button->addListener(this);
        button->setColour(juce::TextButton::buttonColourId, juce::Colour(0xff47464d));
        button->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        button->setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    }

    addAndMakeVisible(messageLabel);
    addAndMakeVisible(progressBar);
    addChildComponent(launchButton);
    addChildComponent(quitButton);
}

UpdaterPanel::~UpdaterPanel()
{
    launchButton.removeListener(this);
    quitButton.removeListener(this);
}

void UpdaterPanel::setMessage(const juce::String& text)
{
    messageLabel.setText(text, juce::sendNotificationAsync);
}

juce::String UpdaterPanel::getMessage() const
{
    return messageLabel.getText();
}

void UpdaterPanel::showButtons()
{
    progressBar.setVisible(false);
    launchButton.setVisible(true);
    quitButton.setVisible(true);
}

bool UpdaterPanel::buttonsShown() const
{
    return launchButton.isVisible() && quitButton.isVisible() && !progressBar.isVisible();
}

void UpdaterPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int barHeight = std::min(h / 2, 40);

    messageLabel.setBounds(0, 0, w, h / 2);
    messageLabel.setFont(juce::Font(20.0f, juce::Font::plain));
    progressBar.setBounds(25, h - barHeight - 25, w - 50, barHeight);
    // Overlaps the progress bar: the two are never shown together.
    launchButton.setBounds(w / 4 - 55, h - 55, 110, 30);
    quitButton.setBounds(3 * w / 4 - 55, h - 55, 110, 30);
}

void UpdaterPanel::buttonClicked(juce::Button* button)
{
    if (button == &launchButton)
    {
        if (launchAction)
            launchAction();
    }
    else if (button == &quitButton)
    {
        if (quitAction)
            quitAction();
    }
}
}
