#include "updatemanager/src/GuardedSession.h"

#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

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

private:
    std::shared_ptr<const TransferGuard> guard;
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
        const Poco::Net::StreamSocket socket(new GuardedSocketImpl<Poco::Net::SecureStreamSocketImpl>(
            std::move(guard), Poco::Net::SSLManager::instance().defaultClientContext()));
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
