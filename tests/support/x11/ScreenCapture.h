#pragma once

#include "tests/support/RgbImage.h"
#include "tests/support/x11/X11Display.h"

#include <string>

namespace Korvane::Test
{
// Reads what the X server shows: a rectangle of the screen as pixels, the
// way a screenshot tool grabs it (the window's own drawing, composited).
class ScreenCapture
{
public:
    explicit ScreenCapture(X11Display& display) : display(display) {}

    // The screen inside area; empty when the area is off the screen.
    RgbImage Grab(const X11Display::Rect& area) const;

    // Writes image as a PNG file (ImageMagick converts it), for people to look at.
    static void SavePng(const RgbImage& image, const std::string& path);

private:
    X11Display& display;
};
}
