#include "common/platform/Display.h"

#include <dlfcn.h>

#include <cstdlib>

namespace Korvane::Platform
{
namespace
{
// libX11 is loaded at run time, as the GUI toolkit does, so nothing links it.
using OpenDisplay = void* (*)(const char*);
using CloseDisplay = int (*)(void*);

// The connection that showed the display to be there. An X server that has
// no other client resets itself when the last one leaves, and the toolkit's
// own connection would then wait for that reset; so it stays open until the
// process ends (or the next check replaces it).
void* heldDisplay = nullptr;
}

bool DisplayAvailable(std::string& reason)
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
    {
        reason = "DISPLAY is not set";
        return false;
    }

    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
    {
        reason = "libX11.so.6 cannot be loaded";
        return false;
    }
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    bool available = false;
    if (open == nullptr || close == nullptr)
        reason = "libX11.so.6 lacks XOpenDisplay";
    else if (void* display = open(name))
    {
        if (heldDisplay != nullptr)
            close(heldDisplay);
        heldDisplay = display;
        available = true;
        reason.clear();
    }
    else
        reason = std::string("cannot open display \"") + name + "\"";
    // libX11 stays loaded: closing a display can leave handlers behind that
    // point into the library.
    return available;
}
}
