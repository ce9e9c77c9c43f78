#pragma once

#include "tests/support/x11/X11Display.h"

namespace Korvane::Test
{
// A real click of the left mouse button, made by the X server itself through
// its XTest extension: the pointer moves, the button goes down and up, and the
// program under test receives the same events a person's click would give.
class PointerClick
{
public:
    explicit PointerClick(X11Display& display);

    // Clicks at (x, y) in screen coordinates.
    void At(int x, int y);

private:
    X11Display& display;
};
}
