#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Korvane::Updater
{
// The title bar's close button: a cross drawn from a path in unit
// coordinates, darker grey under the mouse and a little smaller while pressed.
class UpdaterCloseButton : public juce::Button
{
public:
    UpdaterCloseButton(const juce::String& name, const juce::Path& shape);
    ~UpdaterCloseButton() override;

    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::Path shape;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdaterCloseButton)
};
}
