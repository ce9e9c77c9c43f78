#include "common/platform/Display.h"

namespace Korvane::Platform
{
// A desktop session always has its display.
bool DisplayAvailable(std::string& reason)
{
    reason.clear();
    return true;
}
}
