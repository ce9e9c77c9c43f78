#pragma once

#include "tests/support/RgbImage.h"

#include <string>

namespace Korvane::Test
{
// PNG files (a browser's screenshots) read through libpng.
class PngImage
{
public:
    // Throws std::runtime_error when the file is no readable PNG.
    static RgbImage Read(const std::string& path);
};
} // namespace Korvane::Test
