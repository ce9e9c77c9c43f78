#include "updatemanager/src/net/RedirectRule.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <boost/algorithm/string/predicate.hpp>

namespace Korvane::UpdateManager
{
namespace
{
// Scheme, host and port: another port may be another service.
bool SameOrigin(const Poco::URI& a, const Poco::URI& b)
{
    return a.getScheme() == b.getScheme() && boost::algorithm::iequals(a.getHost(), b.getHost()) &&
           a.getPort() == b.getPort();
}
}

bool RedirectRule::IsRedirect(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

std::string RedirectRule::Target(const Poco::URI& first, const Poco::URI& current, const std::string& location,
                                 std::string& refusal)
{
    Poco::URI next;
    try
    {
        next = Poco::URI(current, location);
    }
    catch (const std::exception& e)
    {
        const auto* poco = dynamic_cast<const Poco::Exception*>(&e);
        const std::string why = poco != nullptr ? poco->displayText() : std::string(e.what());
        refusal = "its Location cannot be read (" + why + ")";
        return {};
    }
    const std::string scheme = next.getScheme();
    if (scheme != "http" && scheme != "https")
    {
        refusal = "it leads to a scheme other than http or https";
        return {};
    }
    if (current.getScheme() == "https" && scheme == "http")
    {
        refusal = "it leads from https to http";
        return {};
    }
    if (next.getHost().empty())
    {
        refusal = "it names no host";
        return {};
    }
    next.setUserInfo(SameOrigin(next, first) ? first.getUserInfo() : "");
    next.setFragment("");
    return next.toString();
}
}
