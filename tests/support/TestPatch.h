#pragma once

#include <string>

namespace Korvane::Test
{
// A zstd patch that rebuilds target from reference (reference as prefix,
// long-distance matching), made here with libzstd alone, as a maker's own
// tools would make one.
std::string MakeTestPatch(const std::string& reference, const std::string& target);
}
