#pragma once

#include <string>

namespace Poco
{
class URI;
}

namespace Korvane::UpdateManager
{
// Which redirect answers a request follows, and where: http and https only,
// never from https down to http, and the first address's credentials to its
// own origin (scheme, host and port) alone.
class RedirectRule
{
public:
    // 301, 302, 303, 307 and 308.
    static bool IsRedirect(int code);

    // The address a redirect from current to location leads to, or empty with
    // the reason why it is not followed in refusal. first is the address the
    // request began with: its credentials are the only ones ever sent, and
    // whatever the location names itself is dropped.
    static std::string Target(const Poco::URI& first, const Poco::URI& current, const std::string& location,
                              std::string& refusal);
};
}
