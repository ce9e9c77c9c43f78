/*
 * Makes a left click through XTest and waits until the server has processed it, after the
 * constructor has checked that the extension exists.
 */
#include "tests/support/x11/PointerClick.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace Korvane::Test
{
PointerClick::PointerClick(X11Display& display) : display(display)
{
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display.Native(), &eventBase, &errorBase, &major, &minor))
        throw std::runtime_error("the X server has no XTest extension");
}

void PointerClick::At(int x, int y)
{
    Display* native = display.Native();
    // The -1 keeps the pointer's current screen. The last argument is a delay, and CurrentTime is
    // zero, so nothing waits.
    XTestFakeMotionEvent(native, -1, x, y, CurrentTime);
    XSync(native, False);
    XTestFakeButtonEvent(native, 1, True, CurrentTime);
    XTestFakeButtonEvent(native, 1, False, CurrentTime);
    XSync(native, False);
}
}
