#include "resourcesserver/WatchedConnectionFactory.h"

#include "resourcesserver/WatchedConnection.h"

namespace Korvane::Releases
{
WatchedConnectionFactory::WatchedConnectionFactory(Poco::Net::HTTPServerParams::Ptr params,
                                                   Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                                                   ConnectionWatchdog& watchdog)
    : params(params), factory(factory), watchdog(watchdog)
{
}

Poco::Net::TCPServerConnection* WatchedConnectionFactory::createConnection(const Poco::Net::StreamSocket& socket)
{
    return new WatchedConnection(socket, params, factory, watchdog);
}
} // namespace Korvane::Releases
