#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::Test
{
// A rectangle of pixels, each 0xffRRGGBB, as a screen capture gives them.
class RgbImage
{
public:
    RgbImage() = default;
    RgbImage(int width, int height, uint32_t fill = 0xff000000);

    int Width() const { return width; }
    int Height() const { return height; }
    bool Empty() const { return pixels.empty(); }
    uint32_t Pixel(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    void SetPixel(int x, int y, uint32_t argb) { pixels[static_cast<size_t>(y) * width + x] = argb; }

    // The part at (x, y, w, h), clipped to the image.
    RgbImage Crop(int x, int y, int w, int h) const;
    // Every pixel repeated factor times in both directions.
    RgbImage Scaled(int factor) const;
    // Pixels in the part at (x, y, w, h) that have this colour.
    int Count(uint32_t argb, int x, int y, int w, int h) const;

    // Binary PPM (P6), which ImageMagick and Tesseract both read.
    void WritePpm(const std::string& path) const;

    bool operator==(const RgbImage& other) const
    {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
    bool operator!=(const RgbImage& other) const { return !(*this == other); }

private:
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};
}
