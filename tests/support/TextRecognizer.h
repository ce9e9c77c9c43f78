#pragma once

#include "tests/support/RgbImage.h"

#include <string>

namespace Korvane::Test
{
// Reads a line of text out of pixels with Tesseract, for windows whose
// toolkit draws its text itself and offers no other way to read it.
class TextRecognizer
{
public:
    // The recognised line with surrounding white space removed; the image is
    // enlarged first, since small screen fonts read badly.
    static std::string ReadLine(const RgbImage& image);

    // Letters and digits only, so that a stray space or a full stop read as
    // a comma does not matter: "Update failed." -> "Updatefailed".
    static std::string Simplified(const std::string& text);
};
}
