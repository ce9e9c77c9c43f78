#include "tests/support/PngImage.h"

#include <png.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace Korvane::Test
{
RgbImage PngImage::Read(const std::string& path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("cannot read the PNG " + path + ": " + image.message);
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr))
    {
        png_image_free(&image);
        throw std::runtime_error("cannot read the PNG " + path + ": " + image.message);
    }
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    RgbImage rgb(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned char* p = &bytes[(static_cast<std::size_t>(y) * width + x) * 3];
            rgb.SetPixel(x, y, 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    return rgb;
}
} // namespace Korvane::Test
