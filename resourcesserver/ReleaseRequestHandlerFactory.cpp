#include "resourcesserver/ReleaseRequestHandlerFactory.h"

#include "resourcesserver/ReleaseRequestHandler.h"

namespace Korvane::Releases
{
ReleaseRequestHandlerFactory::ReleaseRequestHandlerFactory(ServerContext& context) : context(context) {}

Poco::Net::HTTPRequestHandler* ReleaseRequestHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&)
{
    return new ReleaseRequestHandler(context);
}

void ReleaseRequestHandlerFactory::AbortConnections()
{
    serverStopped.notify(this, true);
}
} // namespace Korvane::Releases
