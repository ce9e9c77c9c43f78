#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

namespace Korvane::Test
{
// A client connection to an X server that watches the top-level windows from
// the moment it is made: every window that is mapped afterwards is recorded,
// however briefly it stays, so a test can prove that none ever appeared.
// Used from one thread only.
class X11Display
{
public:
    using WindowId = unsigned long;

    struct Rect
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    explicit X11Display(const std::string& name);
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    // Every top-level window mapped since construction, in order.
    std::vector<WindowId> MappedWindows();
    // The top-level window whose name is name that was mapped last and still
    // is, or 0. (A toolkit may replace its native window while it sets it up.)
    WindowId FindWindow(const std::string& name);
    // FindWindow once it finds one; 0 when none appears within timeout or
    // giveUp() turns true first.
    WindowId WaitForWindow(const std::string& name, std::chrono::milliseconds timeout,
                           const std::function<bool()>& giveUp = {});
    // Whether window still exists and is mapped.
    bool IsMapped(WindowId window);
    // The window's outer rectangle in screen coordinates.
    Rect Geometry(WindowId window);
    // The window's name, empty when it has none or is gone.
    std::string Name(WindowId window);

    _XDisplay* Native() const { return display; }
    WindowId Root() const { return root; }

private:
    void DrainEvents();

    _XDisplay* display = nullptr;
    WindowId root = 0;
    std::vector<WindowId> mapped;
};
}
