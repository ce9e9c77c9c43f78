/*
 * Returns an empty list, so callers gain no certificates here.
 */
#include "common/platform/SystemCertificates.h"

namespace Korvane::Platform
{
std::vector<std::string> SystemTrustedCertificates()
{
    return {};
}
}
