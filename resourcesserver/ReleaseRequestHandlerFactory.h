#pragma once

#include "resourcesserver/ServerContext.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace Korvane::Releases
{
class ReleaseRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit ReleaseRequestHandlerFactory(ServerContext& context);

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

    // Tells every open connection to stop, cutting requests under way.
    void AbortConnections();

private:
    ServerContext& context;
};
} // namespace Korvane::Releases
