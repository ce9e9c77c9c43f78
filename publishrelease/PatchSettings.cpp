#include "publishrelease/PatchSettings.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace Korvane::Releases
{
PatchSettings PatchSettings::FromOptions(const CommandLineOptions& options)
{
    PatchSettings settings;
    if (options.Has("patches-from"))
    {
        const std::string text = options.Value("patches-from");
        int count = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (error != std::errc() || end != text.data() + text.size() || count < 0 || count > 100)
            throw std::invalid_argument("--patches-from '" + text + "' must be a number from 0 to 100");
        settings.from = count;
    }
    if (options.Has("patch-max-ratio"))
    {
        const std::string text = options.Value("patch-max-ratio");
        char* end = nullptr;
        const double ratio = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || !(ratio > 0.0 && ratio <= 1.0))
            throw std::invalid_argument("--patch-max-ratio '" + text + "' must be a number above 0 and at most 1");
        settings.maxRatio = ratio;
    }
    return settings;
}
} // namespace Korvane::Releases
