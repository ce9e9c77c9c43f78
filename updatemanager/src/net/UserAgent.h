#pragma once

#include <string>

namespace Korvane::UpdateManager
{
// The User-Agent every request of the updater carries, so that a maker's
// server or CDN can count and route its requests:
//   Korvane-Updater/VERSION (SYSTEM MAJOR.MINOR; ARCHITECTURE)
// e.g. "Korvane-Updater/2.0.2.1157 (Windows 10.0; x64)".
class UserAgent
{
public:
    static const std::string& Text();
    // The text for the given parts, each made a safe header value.
    static std::string Compose(const std::string& version, const std::string& system, unsigned major,
                               unsigned minor, const std::string& architecture);
};
}
