#include "updatemanager/src/net/GuardedSecureSocketImpl.h"

#include "updatemanager/src/net/TlsReadAhead.h"

#include <openssl/ssl.h>

namespace Korvane::UpdateManager
{
GuardedSecureSocketImpl::GuardedSecureSocketImpl(std::shared_ptr<const TransferGuard> guard,
                                                 Poco::Net::Context::Ptr context)
    : GuardedSocketImpl(std::move(guard), std::move(context))
{
}

GuardedSecureSocketImpl::GuardedSecureSocketImpl(std::shared_ptr<const TransferGuard> guard,
                                                 Poco::Net::StreamSocketImpl* tunnel, Poco::Net::Context::Ptr context)
    : GuardedSocketImpl(std::move(guard), tunnel, std::move(context))
{
}

template <class Handshake>
void GuardedSecureSocketImpl::readingAhead(const Handshake& handshake)
{
    connection = nullptr;
    const TlsReadAhead scope;
    handshake();
    connection = scope.connection();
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
