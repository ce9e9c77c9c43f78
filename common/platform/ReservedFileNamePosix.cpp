/*
 * Answers false for any name, since nothing is reserved here.
 */
#include "common/platform/ReservedFileName.h"

namespace Korvane::Platform
{
bool IsReservedFileName(const std::string&)
{
    return false;
}
}
