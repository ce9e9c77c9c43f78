#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Korvane::Updater
{
// The process-wide look: the toolkit's third-generation look with flat dark
// text buttons, a title centred on the whole window, a cross as close button
// and a progress bar whose percentage changes colour with the filled part.
class UpdaterLookAndFeel : public juce::LookAndFeel_V3
{
public:
    UpdaterLookAndFeel();

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;

    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& progressBar, int width, int height, double progress,
                         const juce::String& textToShow) override;

    // Each of red, green and blue moved toward white: 255 - (255 - c) * keep,
    // truncated; alpha unchanged.
    static juce::Colour TowardWhite(juce::Colour colour, float keep);
};
}
