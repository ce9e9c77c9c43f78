#include "updatemanager/src/net/GuardedSecureSocketImpl.h"

#include "updatemanager/src/net/TlsReadAhead.h"

#include <Poco/AutoPtr.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <openssl/ssl.h>

namespace Korvane::UpdateManager
{
// The base keeps a reference of its own to the connection below.
GuardedSecureSocketImpl::GuardedSecureSocketImpl(std::shared_ptr<const TransferGuard> guard,
                                                 Poco::Net::Context::Ptr context)
    : GuardedSecureSocketImpl(std::move(guard),
                              Poco::AutoPtr<Poco::Net::StreamSocketImpl>(new Poco::Net::StreamSocketImpl).get(),
                              std::move(context))
{
}

GuardedSecureSocketImpl::GuardedSecureSocketImpl(std::shared_ptr<const TransferGuard> guard,
                                                 Poco::Net::StreamSocketImpl* tunnel, Poco::Net::Context::Ptr context)
    : GuardedSocketImpl(std::move(guard), tunnel, std::move(context)), plain(tunnel)
{
    // The connect leaves the handshake to handshake().
    setLazyHandshake(true);
}

template <class Connect>
void GuardedSecureSocketImpl::readingAhead(const Connect& connect)
{
    connection = nullptr;
    const TlsReadAhead scope;
    connect();
    handshake();
    connection = scope.connection();
}

void GuardedSecureSocketImpl::handshake()
{
    plain->setBlocking(false);
    struct Blocking
    {
        Poco::Net::StreamSocketImpl* socket;
        ~Blocking()
        {
            try
            {
                socket->setBlocking(true);
            }
            catch (...)
            {
                // A connection that failed is closed by the caller.
            }
        }
    } blockingAgain{plain};
    for (;;)
    {
        const int result = completeHandshake();
        if (result == 1)
            break;
        if (result == Poco::Net::SecureStreamSocket::ERR_SSL_WANT_READ)
            guard->waitReadable(*this);
        else if (result == Poco::Net::SecureStreamSocket::ERR_SSL_WANT_WRITE)
            guard->waitWritable(*this);
        else
            throw Poco::Net::SSLException("The server closed the connection during the TLS handshake");
    }
    // What a blocking handshake checks at its end.
    verifyPeerCertificate();
}

void GuardedSecureSocketImpl::startTls(const std::string& host)
{
    setPeerHostName(host);
    readingAhead([this] { connectSSL(); });
}

void GuardedSecureSocketImpl::connect(const Poco::Net::SocketAddress& address)
{
    readingAhead([&] { GuardedSocketImpl::connect(address); });
}

void GuardedSecureSocketImpl::connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout)
{
    readingAhead([&] { GuardedSocketImpl::connect(address, timeout); });
}

void GuardedSecureSocketImpl::close()
{
    // Freed by the close.
    connection = nullptr;
    GuardedSocketImpl::close();
}

int GuardedSecureSocketImpl::receiveBytes(void* buffer, int length, int flags)
{
    if (connection == nullptr || SSL_has_pending(connection) == 0)
        guard->waitReadable(*this);
    return Poco::Net::SecureStreamSocketImpl::receiveBytes(buffer, length, flags);
}
}
