#include "tests/updater/e2e/UpdaterPanelView.h"

#include "tests/support/TextRecognizer.h"
#include "tests/support/x11/ScreenCapture.h"

namespace Korvane::Test
{
namespace
{
constexpr int PanelWidth = 500;
constexpr int PanelHeight = 120;
constexpr int TitleBarHeight = 46;

constexpr uint32_t ButtonColour = 0xff47464d;
constexpr uint32_t ButtonHighlight = 0xff7b7a7f; // under the mouse or pressed
constexpr uint32_t BarFilled = 0xff00bcfa;
constexpr uint32_t BarEmpty = 0xffeeeeee;

struct Area
{
    int x, y, width, height;
};
constexpr Area Label{0, 0, 500, 60};
constexpr Area Bar{25, 55, 450, 40};
constexpr Area Launch{70, 65, 110, 30};
constexpr Area Quit{320, 65, 110, 30};

// The window border the toolkit puts around title bar and panel.
int Border(int windowWidth)
{
    return (windowWidth - PanelWidth) / 2;
}

// The panel's part of a grabbed window.
RgbImage PanelPart(const RgbImage& window, const Area& area)
{
    const int border = Border(window.Width());
    const int top = window.Height() - border - PanelHeight;
    return window.Crop(border + area.x, top + area.y, area.width, area.height);
}

int Count(const RgbImage& window, const Area& area, uint32_t colour)
{
    const RgbImage part = PanelPart(window, area);
    return part.Count(colour, 0, 0, part.Width(), part.Height());
}

// A button shows when most of its rectangle has its background colour (the
// rest is its white text and its rounded corners).
bool ButtonShown(const RgbImage& window, const Area& button)
{
    return Count(window, button, ButtonColour) + Count(window, button, ButtonHighlight) >
           button.width * button.height / 2;
}
}

UpdaterPanelView::UpdaterPanelView(X11Display& display, std::string name) : display(display), name(std::move(name))
{
}

RgbImage UpdaterPanelView::Grab() const
{
    const X11Display::WindowId window = display.FindWindow(name);
    return window != 0 ? ScreenCapture(display).Grab(display.Geometry(window)) : RgbImage();
}

bool UpdaterPanelView::LaidOut(const RgbImage& window)
{
    return window.Width() >= PanelWidth && window.Height() >= TitleBarHeight + PanelHeight;
}

std::string UpdaterPanelView::Message(const RgbImage& window)
{
    return TextRecognizer::ReadLine(MessageArea(window));
}

RgbImage UpdaterPanelView::MessageArea(const RgbImage& window)
{
    return PanelPart(window, Label);
}

bool UpdaterPanelView::ButtonsShown(const RgbImage& window)
{
    return ButtonShown(window, Launch) && ButtonShown(window, Quit);
}

bool UpdaterPanelView::BarShown(const RgbImage& window)
{
    return Count(window, Bar, BarFilled) + Count(window, Bar, BarEmpty) > Bar.width * Bar.height / 2;
}

int UpdaterPanelView::BarFilledWidth(const RgbImage& window)
{
    // The top row stays clear of the percentage text in the middle of the bar.
    const RgbImage bar = PanelPart(window, Bar);
    return bar.Count(BarFilled, 0, 1, bar.Width(), 1);
}

int UpdaterPanelView::BarEmptyPixels(const RgbImage& window)
{
    return Count(window, Bar, BarEmpty);
}

UpdaterPanelView::Point UpdaterPanelView::OnScreen(int panelX, int panelY) const
{
    const X11Display::Rect outer = display.Geometry(display.FindWindow(name));
    const int border = Border(outer.width);
    return {outer.x + border + panelX, outer.y + outer.height - border - PanelHeight + panelY};
}

UpdaterPanelView::Point UpdaterPanelView::LaunchButton() const
{
    return OnScreen(Launch.x + Launch.width / 2, Launch.y + Launch.height / 2);
}

UpdaterPanelView::Point UpdaterPanelView::QuitButton() const
{
    return OnScreen(Quit.x + Quit.width / 2, Quit.y + Quit.height / 2);
}

UpdaterPanelView::Point UpdaterPanelView::CloseButton() const
{
    // The toolkit puts the close button at the title bar's right end: as wide
    // as the bar is high less an eighth, with a quarter of that to spare.
    const int width = TitleBarHeight - TitleBarHeight / 8;
    return OnScreen(PanelWidth - width - width / 4 + width / 2, -TitleBarHeight / 2);
}
}
