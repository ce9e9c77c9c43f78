#pragma once

#include "resourcesserver/ConnectionWatchdog.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>

namespace Korvane::Releases
{
// An HTTP connection that the watchdog may cut while its request head is
// still arriving.
class WatchedConnection : public Poco::Net::HTTPServerConnection
{
public:
    WatchedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                      Poco::Net::HTTPRequestHandlerFactory::Ptr factory, ConnectionWatchdog& watchdog);

    void run() override;

    // Called on the connection's thread once a request head has been parsed.
    static void HeadReceived();

private:
    ConnectionWatchdog& watchdog;
};
} // namespace Korvane::Releases
