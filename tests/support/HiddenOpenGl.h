#pragma once

#include "tests/support/TempDir.h"

#include <string>
#include <vector>

namespace Korvane::Test
{
// Starts a program where the OpenGL library of one word size cannot be
// loaded, as on a machine without it: in a mount namespace of its own whose
// libGL.so.1 is an empty file. Under Wine that leaves DXGI without a factory,
// adapter or output, whatever this machine has installed.
class HiddenOpenGl
{
public:
    explicit HiddenOpenGl(bool sixtyFourBit);
    HiddenOpenGl(const HiddenOpenGl&) = delete;
    HiddenOpenGl& operator=(const HiddenOpenGl&) = delete;

    // Empty when Wrap can hide the library (there is none to hide, or this
    // process may make mount namespaces), else why not.
    const std::string& Unavailable() const { return unavailable; }
    // The words that start words (program first) without the library.
    std::vector<std::string> Wrap(const std::vector<std::string>& words) const;

private:
    TempDir dir;
    std::vector<std::string> libraries;
    std::string unavailable;
};
}
