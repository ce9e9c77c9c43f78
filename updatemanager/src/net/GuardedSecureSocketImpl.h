#pragma once

#include "updatemanager/src/net/GuardedSocketImpl.h"

#include <Poco/Net/SecureStreamSocketImpl.h>

#include <string>

struct ssl_st;

namespace Korvane::UpdateManager
{
// A guarded TLS connection that reads ahead (TlsReadAhead): bytes OpenSSL has
// already taken from the socket need no wait, and a poll would not see them.
// Its handshake, too, waits for each message through the guard.
class GuardedSecureSocketImpl : public GuardedSocketImpl<Poco::Net::SecureStreamSocketImpl>
{
public:
    // Connects by itself, straight to the server.
    GuardedSecureSocketImpl(std::shared_ptr<const TransferGuard> guard, Poco::Net::Context::Ptr context);
    // Over tunnel, already connected (a proxy's CONNECT); startTls follows.
    GuardedSecureSocketImpl(std::shared_ptr<const TransferGuard> guard, Poco::Net::StreamSocketImpl* tunnel,
                            Poco::Net::Context::Ptr context);

    // The handshake with host over the tunnel, its certificate checked
    // against host.
    void startTls(const std::string& host);

    void connect(const Poco::Net::SocketAddress& address) override;
    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) override;
    void close() override;
    int receiveBytes(void* buffer, int length, int flags = 0) override;

private:
    // Runs connect, then the handshake, with read-ahead on and keeps the
    // connection it made.
    template <class Connect>
    void readingAhead(const Connect& connect);
    // POCO's own handshake waits on the connection below, out of the guard's
    // reach: with that one non-blocking, each wait is the guard's instead.
    void handshake();

    // The connection below TLS, held by the base.
    Poco::Net::StreamSocketImpl* plain;
    ssl_st* connection = nullptr;
};
}
