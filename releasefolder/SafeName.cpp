#include "releasefolder/SafeName.h"

#include "updatemanager/src/product/Version.h"

#include <cctype>

namespace Korvane::Releases
{
bool IsSafeName(const std::string& name)
{
    if (name.empty() || name.size() > 128 || name[0] == '.')
        return false;
    for (const char c : name)
    {
        const bool allowed =
            std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '+';
        if (!allowed || static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool IsReleaseVersion(const std::string& version)
{
    int parts = 1;
    int digits = 0;
    for (const char c : version)
    {
        if (c == '.')
        {
            if (digits == 0)
                return false;
            ++parts;
            digits = 0;
        }
        else if (c >= '0' && c <= '9')
        {
            if (++digits > 5)
                return false;
        }
        else
            return false;
    }
    return digits > 0 && parts >= 2 && parts <= 4 && UpdateManager::ParseVersion(version) > 0;
}
} // namespace Korvane::Releases
