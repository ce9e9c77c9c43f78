#pragma once

#include <string>

namespace Korvane::Platform
{
// Whether a window can be shown: on X11 systems a connection to the display
// named by DISPLAY can be opened (and is kept open until the process ends).
// Otherwise false, with the reason in words.
bool DisplayAvailable(std::string& reason);
}
