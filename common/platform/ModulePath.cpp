#include "common/platform/ModulePath.h"

namespace Korvane
{
std::string UpperCaseDriveLetter(std::string path)
{
    // Locale-independent on purpose: only ASCII letters name drives.
    if (path.size() > 2 && path[0] >= 'a' && path[0] <= 'z' && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        path[0] = static_cast<char>(path[0] - 'a' + 'A');
    return path;
}
}
