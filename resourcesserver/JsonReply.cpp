#include "resourcesserver/JsonReply.h"

#include <Poco/JSON/Object.h>

#include <sstream>

namespace Korvane::Releases
{
uint64_t JsonReply::Send(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                         const std::string& message)
{
    Poco::JSON::Object body;
    body.set("error", message);
    std::ostringstream text;
    body.stringify(text);
    const std::string json = text.str();
    response.setStatusAndReason(status);
    response.setContentType("application/json");
    response.setContentLength64(static_cast<Poco::Int64>(json.size()));
    response.send() << json;
    return json.size();
}
} // namespace Korvane::Releases
