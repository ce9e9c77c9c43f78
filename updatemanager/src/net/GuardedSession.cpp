#include "updatemanager/src/net/GuardedSession.h"

#include "updatemanager/src/net/GuardedHttpsSession.h"
#include "updatemanager/src/net/GuardedSocketImpl.h"
#include "updatemanager/src/net/TlsReadAhead.h"

#include <Poco/Net/Net.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

namespace Korvane::UpdateManager
{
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
        session = std::make_unique<GuardedHttpsSession>(context, std::move(guard));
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
