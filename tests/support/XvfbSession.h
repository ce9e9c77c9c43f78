#pragma once

#include "tests/support/ChildProcess.h"

#include <memory>
#include <string>

namespace Korvane::Test
{
// A virtual X server of its own (Xvfb) on the first free display number,
// 1024 x 768 in true colour. The constructor returns once the server accepts
// connections (or throws std::runtime_error); the destructor stops it, and
// the server also ends when the test process does, crashed or not.
class XvfbSession
{
public:
    static bool Installed();
    // Why the updater binary cannot be run in a window here (it is not built,
    // or Xvfb is missing); empty when it can.
    static std::string UpdaterUnavailable(const std::string& updater);

    XvfbSession();
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    // ":N", for DISPLAY.
    const std::string& Display() const { return display; }

    static constexpr int Width = 1024;
    static constexpr int Height = 768;

private:
    std::unique_ptr<ChildProcess> server;
    std::string display;
};
}
