#include "updatemanager/src/product/ProductStatus.h"

#include <array>

namespace Korvane::UpdateManager
{
std::string StatusName(int32_t status)
{
    static const std::array<const char*, 17> names = {
        "unknown",
        "up-to-date",
        "update needed",
        "waiting for other downloads",
        "download in progress",
        "download paused",
        "download interrupted",
        "download error",
        "installer available",
        "installer start",
        "install in progress",
        "install complete",
        "uninstaller start",
        "uninstall in progress",
        "uninstall complete",
        "latest update doesn't support this OS",
        "error",
    };
    // Unsigned so that negative values fall outside the table as well.
    const auto index = static_cast<uint32_t>(status);
    if (index >= names.size())
        return "<error state unknown>";
    return names[index];
}
}
