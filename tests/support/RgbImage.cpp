/*
 * Cuts, enlarges, counts and saves pixels held row by row in one vector. Crop and Scaled build new
 * images and leave the source unchanged, and Crop and Count accept rectangles that reach outside
 * the image.
 */
#include "tests/support/RgbImage.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace Korvane::Test
{
RgbImage::RgbImage(int width, int height, uint32_t fill)
    : width(width), height(height), pixels(static_cast<size_t>(width) * height, fill)
{
}

RgbImage RgbImage::Crop(int x, int y, int w, int h) const
{
    const int left = std::clamp(x, 0, width);
    const int top = std::clamp(y, 0, height);
    // Clamping to left rather than 0 keeps the size from going negative. In a 100 wide image, x =
    // -10 and w = 30 give columns 0 to 19, while x = 120 gives an empty part.
    const int right = std::clamp(x + w, left, width);
    const int bottom = std::clamp(y + h, top, height);
    RgbImage part(right - left, bottom - top);
    for (int row = top; row < bottom; ++row)
        for (int column = left; column < right; ++column)
            part.SetPixel(column - left, row - top, Pixel(column, row));
    return part;
}

RgbImage RgbImage::Scaled(int factor) const
{
    RgbImage scaled(width * factor, height * factor);
    for (int row = 0; row < scaled.height; ++row)
        for (int column = 0; column < scaled.width; ++column)
            scaled.SetPixel(column, row, Pixel(column / factor, row / factor));
    return scaled;
}

int RgbImage::Count(uint32_t argb, int x, int y, int w, int h) const
{
    int count = 0;
    for (int row = std::max(y, 0); row < std::min(y + h, height); ++row)
        for (int column = std::max(x, 0); column < std::min(x + w, width); ++column)
            count += Pixel(column, row) == argb ? 1 : 0;
    return count;
}

void RgbImage::WritePpm(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    for (const uint32_t pixel : pixels)
    {
        // The top byte is dropped, so 0xff102030 is written as 10 20 30 hex.
        const char rgb[3] = {static_cast<char>((pixel >> 16) & 0xff), static_cast<char>((pixel >> 8) & 0xff),
                             static_cast<char>(pixel & 0xff)};
        out.write(rgb, 3);
    }
    if (!out)
        throw std::runtime_error("cannot write " + path);
}
}
