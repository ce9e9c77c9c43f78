#pragma once

#include "releasefolder/CommandLineOptions.h"

namespace Korvane::Releases
{
// How many earlier installers a publish makes patches from, and how small a
// patch must be, against the new installer, to be kept.
struct PatchSettings
{
    int from = 3; // 0: no patches
    double maxRatio = 0.5;

    // From --patches-from and --patch-max-ratio. Throws std::invalid_argument.
    static PatchSettings FromOptions(const CommandLineOptions& options);
};
} // namespace Korvane::Releases
