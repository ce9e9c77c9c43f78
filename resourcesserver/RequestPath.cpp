#include "resourcesserver/RequestPath.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace Korvane::Releases
{
bool RequestPath::Split(const std::string& target, std::vector<std::string>& segments)
{
    segments.clear();
    if (target.empty() || target[0] != '/')
        return false;
    const std::string path = target.substr(0, target.find_first_of("?#"));
    if (path == "/")
        return true;
    std::size_t start = 1;
    for (;;)
    {
        const std::size_t slash = path.find('/', start);
        const std::string raw = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (raw.empty())
            return false;
        std::string decoded;
        try
        {
            Poco::URI::decode(raw, decoded);
        }
        catch (const Poco::Exception&)
        {
            return false;
        }
        if (decoded.find('\0') != std::string::npos)
            return false;
        segments.push_back(decoded);
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}
} // namespace Korvane::Releases
