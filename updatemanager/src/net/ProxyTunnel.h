#pragma once

#include "updatemanager/src/net/TransferGuard.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Poco::Net
{
class SocketAddress;
}

namespace Korvane::UpdateManager
{
// A CONNECT tunnel through an http proxy, made on a guarded socket: the
// proxy's answer is read through the same stop, deadline and time-out checks
// as any answer of the transfer (POCO's own tunnel reads it on a socket of its
// own, which none of them reach).
class ProxyTunnel
{
public:
    // The connection to host:port through the proxy at address, once the
    // proxy has answered the CONNECT with 2xx; throws Poco::Exception
    // otherwise. timeout bounds the connect, each send and each receive.
    static Poco::Net::StreamSocket Open(const Poco::Net::SocketAddress& address,
                                        const Poco::Net::HTTPClientSession::ProxyConfig& proxy,
                                        const std::string& host, uint16_t port, const Poco::Timespan& timeout,
                                        std::shared_ptr<const TransferGuard> guard);
};
}
