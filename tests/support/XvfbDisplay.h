#pragma once

#include "tests/support/CapturedChildProcess.h"

#include <memory>
#include <string>

namespace Korvane::Test
{
// A private X display for window tests: Xvfb on a display number it picks
// itself, stopped on destruction.
class XvfbDisplay
{
public:
    static bool Installed();

    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N", or empty when Xvfb did not come up.
    const std::string& Name() const { return name; }
    std::string Diagnostics() const { return process->Output(); }

private:
    std::unique_ptr<CapturedChildProcess> process;
    std::string name;
};
} // namespace Korvane::Test
