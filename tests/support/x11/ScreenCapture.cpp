/*
 * Copies a rectangle of the root window into an RgbImage, forcing each pixel opaque, and can save
 * such an image as PNG by way of a temporary PPM file.
 */
#include "tests/support/x11/ScreenCapture.h"

#include "tests/support/ChildProcess.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <boost/filesystem/operations.hpp>

namespace Korvane::Test
{
RgbImage ScreenCapture::Grab(const X11Display::Rect& area) const
{
    Display* native = display.Native();
    XImage* image = XGetImage(native, display.Root(), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    // Xlib reports a rectangle off the screen as an error, which X11Display's handler swallows,
    // leaving a null image here.
    if (image == nullptr)
        return {};
    RgbImage pixels(area.width, area.height);
    // A 24-bit true-colour screen: red, green and blue masks 0xff0000, 0xff00, 0xff.
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
            pixels.SetPixel(x, y, 0xff000000u | (static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xffffffu));
    XDestroyImage(image);
    return pixels;
}

void ScreenCapture::SavePng(const RgbImage& image, const std::string& path)
{
    // For "shot.png" the intermediate file is "shot.png.ppm", removed after the conversion.
    const std::string raw = path + ".ppm";
    image.WritePpm(raw);
    ChildProcess::Run({"convert", raw, path}, ChildProcess::InheritedEnvironment());
    boost::filesystem::remove(raw);
}
}
