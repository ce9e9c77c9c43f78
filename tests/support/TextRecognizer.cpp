#include "tests/support/TextRecognizer.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <cctype>

namespace Korvane::Test
{
std::string TextRecognizer::ReadLine(const RgbImage& image)
{
    TempDir dir;
    const std::string input = (dir / "line.ppm").string();
    image.Scaled(3).WritePpm(input);
    std::vector<std::string> environment = ChildProcess::InheritedEnvironment();
    // One thread: the tests run side by side on few cores.
    environment.push_back("OMP_THREAD_LIMIT=1");
    const std::string text = ChildProcess::Run({"tesseract", input, "stdout", "--psm", "7", "-l", "eng"}, environment);
    const size_t first = text.find_first_not_of(" \t\r\n\f");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f") - first + 1);
}

std::string TextRecognizer::Simplified(const std::string& text)
{
    std::string kept;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            kept += c;
    return kept;
}
}
