#include "updatemanager/src/GuardedSession.h"

#include "updatemanager/src/TlsReadAhead.h"

#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <openssl/ssl.h>

namespace Korvane::UpdateManager
{
namespace
{
// Poco reads the answer head and body through receiveBytes; waiting here
// first bounds every read however slowly the peer sends.
template <class Base>
class GuardedSocketImpl : public Base
{
public:
    template <class... Args>
    explicit GuardedSocketImpl(std::shared_ptr<const TransferGuard> guard, Args&&... args)
        : Base(std::forward<Args>(args)...), guard(std::move(guard))
    {
    }

    int receiveBytes(void* buffer, int length, int flags = 0) override
    {
        guard->waitReadable(*this);
        return Base::receiveBytes(buffer, length, flags);
    }

protected:
    std::shared_ptr<const TransferGuard> guard;
};

// A TLS connection that reads ahead: bytes OpenSSL has already taken from
// the socket need no wait, and a poll would not see them.
class GuardedSecureSocketImpl : public GuardedSocketImpl<Poco::Net::SecureStreamSocketImpl>
{
public:
    using GuardedSocketImpl::GuardedSocketImpl;

    void connect(const Poco::Net::SocketAddress& address) override
    {
        connection = nullptr;
        const TlsReadAhead scope;
        GuardedSocketImpl::connect(address);
        connection = scope.connection();
    }

    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) override
    {
        connection = nullptr;
        const TlsReadAhead scope;
        GuardedSocketImpl::connect(address, timeout);
        connection = scope.connection();
    }

    void close() override
    {
        // Freed by the close.
        connection = nullptr;
        GuardedSocketImpl::close();
    }

    int receiveBytes(void* buffer, int length, int flags = 0) override
    {
        if (connection == nullptr || SSL_has_pending(connection) == 0)
            guard->waitReadable(*this);
        return Poco::Net::SecureStreamSocketImpl::receiveBytes(buffer, length, flags);
    }

private:
    SSL* connection = nullptr;
};
}

std::unique_ptr<Poco::Net::HTTPClientSession> MakeGuardedSession(bool secure, const std::string& host, uint16_t port,
                                                                 std::shared_ptr<const TransferGuard> guard)
{
    // Windows sockets work only after WSAStartup. POCO's own start-up object
    // is linked in by MSVC alone; a static mingw build must ask for it (a
    // no-op elsewhere). Once per process, and never undone before exit.
    static const bool networkReady = (Poco::Net::initializeNetwork(), true);
    (void)networkReady;

    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (secure)
    {
        const Poco::Net::Context::Ptr context = Poco::Net::SSLManager::instance().defaultClientContext();
        TlsReadAhead::Prepare(context->sslContext());
        const Poco::Net::StreamSocket socket(new GuardedSecureSocketImpl(std::move(guard), context));
        session = std::make_unique<Poco::Net::HTTPSClientSession>(Poco::Net::SecureStreamSocket(socket));
    }
    else
    {
        const Poco::Net::StreamSocket socket(new GuardedSocketImpl<Poco::Net::StreamSocketImpl>(std::move(guard)));
        session = std::make_unique<Poco::Net::HTTPClientSession>(socket);
    }
    session->setHost(host);
    session->setPort(port);
    return session;
}
}
