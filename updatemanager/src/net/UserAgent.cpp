#include "updatemanager/src/net/UserAgent.h"

#include "common/platform/OsInfo.h"
#include "common/platform/SystemName.h"

#include <korvane/UpdaterVersion.h>

namespace Korvane::UpdateManager
{
namespace
{
// What a header value may hold here: printable ASCII without the comment's
// own delimiters, so nothing the system reports can break the header.
std::string Token(const std::string& text)
{
    std::string kept;
    for (const char c : text)
        if (c > ' ' && c < 0x7f && c != '(' && c != ')' && c != ';' && c != '\\')
            kept += c;
    return kept.empty() ? std::string("unknown") : kept;
}
}

std::string UserAgent::Compose(const std::string& version, const std::string& system, unsigned major,
                               unsigned minor, const std::string& architecture)
{
    return "Korvane-Updater/" + Token(version) + " (" + Token(system) + " " + std::to_string(major) + "." +
           std::to_string(minor) + "; " + Token(architecture) + ")";
}

const std::string& UserAgent::Text()
{
    static const std::string text = [] {
        const Platform::OsVersion os = Platform::CurrentOsVersion();
        return Compose(Korvane::kUpdaterVersion, Platform::SystemName(), os.major, os.minor,
                       Platform::SystemArchitecture());
    }();
    return text;
}
}
