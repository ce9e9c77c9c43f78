#pragma once

#include "tests/support/RgbImage.h"
#include "tests/support/x11/X11Display.h"

#include <string>
#include <utility>

namespace Korvane::Test
{
// What the updater window shows, read from the screen: the window is a
// 46-pixel title bar over a 500 x 120 panel, inside the toolkit's thin window
// border. The panel's message line is (0, 0, 500, 60), its progress bar
// (25, 55, 450, 40), its buttons (70, 65, 110, 30) and (320, 65, 110, 30).
class UpdaterPanelView
{
public:
    struct Point
    {
        int x = 0;
        int y = 0;
    };

    // Follows the mapped window with this name.
    UpdaterPanelView(X11Display& display, std::string name);

    // The whole window as it is on the screen now; empty when none is mapped.
    RgbImage Grab() const;

    // Readings of a grabbed window. A window that is not laid out yet (it is
    // shown at the panel's size before the title bar is added) reads nothing.
    static bool LaidOut(const RgbImage& window);
    static std::string Message(const RgbImage& window);
    // The pixels of the message line alone.
    static RgbImage MessageArea(const RgbImage& window);
    static bool ButtonsShown(const RgbImage& window);
    static bool BarShown(const RgbImage& window);
    // Pixels of the progress bar's filled (blue) part, along its top edge.
    static int BarFilledWidth(const RgbImage& window);
    // The bar's pixels that have its empty colour.
    static int BarEmptyPixels(const RgbImage& window);

    // Screen points to click.
    Point LaunchButton() const;
    Point QuitButton() const;
    Point CloseButton() const;

    static constexpr int BarWidth = 450;
    static constexpr int BarHeight = 40;

private:
    Point OnScreen(int panelX, int panelY) const;

    X11Display& display;
    std::string name;
};
}
