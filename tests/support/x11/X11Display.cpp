/*
 * Records top-level windows as the server reports them mapped, and answers questions about them.
 * The constructor subscribes to the root window's events; later calls drain the queue into one
 * growing list, which FindWindow searches and WaitForWindow polls. Windows that have gone stay in
 * that list, so each lookup asks the server again.
 */
#include "tests/support/x11/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace Korvane::Test
{
namespace
{
// Windows of the program under test may go away between two requests of
// ours; the request then simply finds nothing.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}
}

X11Display::X11Display(const std::string& name)
{
    // The handler is process-wide. Xlib's default one would end the test process at the first
    // request for a vanished window.
    XSetErrorHandler(IgnoreErrors);
    display = XOpenDisplay(name.c_str());
    if (display == nullptr)
        throw std::runtime_error("cannot connect to the X server " + name);
    root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    // Once the server has seen the selection, no later map can be missed.
    XSync(display, False);
}

X11Display::~X11Display()
{
    XCloseDisplay(display);
}

void X11Display::DrainEvents()
{
    while (XPending(display) > 0)
    {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.event == root)
            mapped.push_back(event.xmap.window);
    }
}

std::vector<X11Display::WindowId> X11Display::MappedWindows()
{
    // The round trip brings in events for maps the server has already handled; False keeps them
    // queued instead of discarding them.
    XSync(display, False);
    DrainEvents();
    return mapped;
}

X11Display::WindowId X11Display::WaitForWindow(const std::string& name, std::chrono::milliseconds timeout,
                                               const std::function<bool()>& giveUp)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (const WindowId window = FindWindow(name))
            return window;
        // Checked after the search, so even a zero timeout gets one look.
        if (std::chrono::steady_clock::now() > end || (giveUp && giveUp()))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

X11Display::WindowId X11Display::FindWindow(const std::string& name)
{
    const std::vector<WindowId> windows = MappedWindows();
    // Newest first, because an older window may carry the same name.
    for (auto window = windows.rbegin(); window != windows.rend(); ++window)
        if (IsMapped(*window) && Name(*window) == name)
            return *window;
    return 0;
}

bool X11Display::IsMapped(WindowId window)
{
    // IsViewable also requires the window's ancestors to be mapped.
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

X11Display::Rect X11Display::Geometry(WindowId window)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the origin is translated to the root.
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::string X11Display::Name(WindowId window)
{
    XTextProperty property{};
    if (XGetWMName(display, window, &property) == 0 || property.value == nullptr)
        return {};
    std::string name(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
    return name;
}
}
