/*
 * Returns an empty path whatever name is asked for.
 */
#include "common/platform/SystemProgram.h"

namespace Korvane::Platform
{
std::wstring SystemProgram(const std::wstring&)
{
    return {};
}
}
