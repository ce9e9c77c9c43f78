#include "updater/UpdaterLookAndFeel.h"

#include "updater/UpdaterCloseButton.h"

#include <cmath>

namespace Korvane::Updater
{
UpdaterLookAndFeel::UpdaterLookAndFeel()
{
    setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xff00bcfa));
}

juce::Colour UpdaterLookAndFeel::TowardWhite(juce::Colour colour, float keep)
{
    const auto channel = [keep](juce::uint8 c) {
        return static_cast<juce::uint8>(255.0f - (255.0f - static_cast<float>(c)) * keep);
    };
    return juce::Colour(channel(colour.getRed()), channel(colour.getGreen()), channel(colour.getBlue()),
                        colour.getAlpha());
}

void UpdaterLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    juce::Colour colour = backgroundColour;
    if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
        colour = TowardWhite(colour, 0.71428573f);

    const int width = button.getWidth();
    const int height = button.getHeight();
    if (width <= 1 || height <= 1)
        return;

    // Corners where the button meets a neighbour stay square.
    const bool left = button.isConnectedOnLeft();
    const bool right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop();
    const bool bottom = button.isConnectedOnBottom();
    juce::Path outline;
    outline.addRoundedRectangle(0.5f, 0.5f, static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f, 4.0f,
                                4.0f, !(left || top), !(right || top), !(left || bottom), !(right || bottom));
    g.setColour(colour);
    g.fillPath(outline);
}

void UpdaterLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                    int /*titleSpaceX*/, int titleSpaceW, const juce::Image* icon,
                                                    bool /*drawTitleTextOnLeft*/)
{
    if (w * h == 0)
        return;

    const bool active = window.isActiveWindow();
    g.fillAll(window.getBackgroundColour().contrasting(active ? 0.05f : 0.02f));

    const juce::Font font(static_cast<float>(h) * 0.4f, juce::Font::bold);
    const juce::String title = window.getName();
    int textWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(title)));

    if (icon != nullptr && icon->getHeight() > 0)
    {
        const int iconHeight = static_cast<int>(font.getHeight());
        const int iconWidth = icon->getWidth() * iconHeight / icon->getHeight() + 4;
        textWidth = juce::jmin(titleSpaceW, textWidth + iconWidth);
        g.setOpacity(active ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, 25, (h - iconHeight) / 2, iconWidth, iconHeight, juce::RectanglePlacement::centred,
                          false);
        textWidth -= iconWidth;
    }
    else
    {
        textWidth = juce::jmin(titleSpaceW, textWidth);
    }

    if (window.isColourSpecified(juce::DocumentWindow::textColourId) ||
        isColourSpecified(juce::DocumentWindow::textColourId))
        g.setColour(window.findColour(juce::DocumentWindow::textColourId));
    else
        g.setColour(window.getBackgroundColour().contrasting(active ? 0.7f : 0.4f));

    // Centred on the whole window, whatever the buttons leave free.
    g.setFont(font);
    g.drawText(title, (window.getWidth() - textWidth) / 2, 0, textWidth, h, juce::Justification::centredLeft, true);
}

juce::Button* UpdaterLookAndFeel::createDocumentWindowButton(int buttonType)
{
    if (buttonType == juce::DocumentWindow::closeButton)
    {
        juce::Path shape;
        shape.addLineSegment(juce::Line<float>(0.0f, 0.0f, 1.0f, 1.0f), 0.168f);
        shape.addLineSegment(juce::Line<float>(1.0f, 0.0f, 0.0f, 1.0f), 0.168f);
        return new UpdaterCloseButton("close", shape);
    }
    return juce::LookAndFeel_V3::createDocumentWindowButton(buttonType);
}

void UpdaterLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& progressBar, int width, int height,
                                         double progress, const juce::String& textToShow)
{
    g.fillAll(progressBar.findColour(juce::ProgressBar::backgroundColourId));

    // Negative values (no progress known) draw an empty bar.
    const double filled = juce::jlimit(0.0, 1.0, progress);
    const int filledWidth = static_cast<int>(width * filled);
    g.setColour(progressBar.findColour(juce::ProgressBar::foregroundColourId));
    g.fillRect(0, 0, filledWidth, height);

    if (textToShow.isEmpty())
        return;

    g.setFont(juce::Font(static_cast<float>(height) * 0.45f, juce::Font::bold));
    {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(0, 0, filledWidth, height);
        g.setColour(juce::Colours::black);
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
    {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(filledWidth, 0, static_cast<int>(width * (1.0 - filled)), height);
        g.setColour(juce::Colours::white);
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
}
