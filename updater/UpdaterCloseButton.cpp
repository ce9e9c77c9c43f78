#include "updater/UpdaterCloseButton.h"

#include "updater/UpdaterLookAndFeel.h"

#include <algorithm>

namespace Korvane::Updater
{
UpdaterCloseButton::UpdaterCloseButton(const juce::String& name, const juce::Path& shape)
    : juce::Button(name), shape(shape)
{
}

UpdaterCloseButton::~UpdaterCloseButton() = default;

void UpdaterCloseButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                     bool shouldDrawButtonAsDown)
{
    const float cx = static_cast<float>(getWidth()) * 0.5f;
    const float cy = static_cast<float>(getHeight()) * 0.5f;
    const float r = std::min(cx, cy);
    const float scale = shouldDrawButtonAsDown ? 0.66f : 0.715f;
    const float half = shouldDrawButtonAsDown ? 0.33f : 0.3575f;

    juce::Colour colour(0xff000000);
    if (shouldDrawButtonAsHighlighted)
        colour = UpdaterLookAndFeel::TowardWhite(colour, 0.625f); // 0xff5f5f5f
    g.setColour(colour);
    g.fillPath(shape, shape.getTransformToScaleToFit(cx - r * half, cy - r * half, r * scale, r * scale, true));
}
}
