#pragma once

#include <Poco/Net/HTTPServerResponse.h>

#include <cstdint>
#include <string>

namespace Korvane::Releases
{
// A short JSON error answer: {"error":"message"}.
class JsonReply
{
public:
    // Returns the number of body bytes sent.
    static uint64_t Send(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                         const std::string& message);
};
} // namespace Korvane::Releases
