#pragma once

#include "resourcesserver/ServerContext.h"

#include <Poco/Net/HTTPRequestHandler.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// Answers one request: the resources address, an installer, or a short JSON
// error; then writes the request's access-log line.
class ReleaseRequestHandler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit ReleaseRequestHandler(ServerContext& context);

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    // Returns the number of body bytes sent.
    uint64_t Dispatch(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    uint64_t AnswerResources(const std::vector<std::string>& segments, Poco::Net::HTTPServerRequest& request,
                             Poco::Net::HTTPServerResponse& response);
    uint64_t ServeInstaller(const std::vector<std::string>& segments, Poco::Net::HTTPServerRequest& request,
                            Poco::Net::HTTPServerResponse& response);

    ServerContext& context;
};
} // namespace Korvane::Releases
