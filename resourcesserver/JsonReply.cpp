#include "resourcesserver/JsonReply.h"

#include <Poco/JSON/Object.h>

#include <sstream>

namespace Korvane::Releases
{
std::string JsonReply::Body(const std::string& message)
{
    Poco::JSON::Object body;
    body.set("error", message);
    std::ostringstream text;
    body.stringify(text);
    return text.str();
}
} // namespace Korvane::Releases
