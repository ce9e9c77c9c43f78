#pragma once

#include "updater/UpdaterLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace Korvane::Test
{
// The toolkit with the updater's look as default, for drawing without a
// display: DISPLAY names no display before the toolkit starts, so nothing
// here can lean on an X server. Unset, the toolkit falls back to ":0", which
// may be another test's Xvfb that ends mid-test.
class GuiTest : public ::testing::Test
{
protected:
    GuiTest() { juce::LookAndFeel::setDefaultLookAndFeel(&look); }
    ~GuiTest() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    struct NoDisplay
    {
        NoDisplay() { ::setenv("DISPLAY", ":none", 1); }
    } noDisplay;
    juce::ScopedJuceInitialiser_GUI toolkit;
    Korvane::Updater::UpdaterLookAndFeel look;
};

// A transparent ARGB canvas of the given size.
inline juce::Image Canvas(int width, int height)
{
    return juce::Image(juce::Image::ARGB, width, height, true);
}

inline juce::uint32 Argb(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getARGB();
}

// The smallest rectangle holding every pixel inside area for which wanted
// holds; empty when there is none.
inline std::optional<juce::Rectangle<int>> Bounds(const juce::Image& image, juce::Rectangle<int> area,
                                                  const std::function<bool(juce::Colour)>& wanted)
{
    std::optional<juce::Rectangle<int>> found;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (wanted(image.getPixelAt(x, y)))
            {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                found = found ? found->getUnion(pixel) : pixel;
            }
    return found;
}

inline int Count(const juce::Image& image, juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& wanted)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += wanted(image.getPixelAt(x, y)) ? 1 : 0;
    return count;
}

// The child of parent of type T, optionally with the given text or name.
template <typename T>
T* Child(juce::Component& parent, const juce::String& text = {})
{
    for (juce::Component* child : parent.getChildren())
        if (auto* typed = dynamic_cast<T*>(child))
        {
            if (text.isEmpty())
                return typed;
            if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getButtonText() == text)
                return typed;
            if (child->getName() == text)
                return typed;
        }
    return nullptr;
}
}
