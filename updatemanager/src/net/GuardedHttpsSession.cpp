#include "updatemanager/src/net/GuardedHttpsSession.h"

#include "updatemanager/src/net/GuardedSecureSocketImpl.h"
#include "updatemanager/src/net/ProxyTunnel.h"

#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

namespace Korvane::UpdateManager
{
GuardedHttpsSession::GuardedHttpsSession(Poco::Net::Context::Ptr context, std::shared_ptr<const TransferGuard> guard)
    : HTTPSClientSession(
          Poco::Net::SecureStreamSocket(Poco::Net::StreamSocket(new GuardedSecureSocketImpl(guard, context)))),
      context(context), guard(std::move(guard))
{
}

void GuardedHttpsSession::connect(const Poco::Net::SocketAddress& address)
{
    if (getProxyHost().empty() || bypassProxy())
    {
        HTTPSClientSession::connect(address);
        return;
    }
    // POCO would tunnel on a socket of its own, out of the guard's reach;
    // address is the proxy's.
    const Poco::Net::StreamSocket tunnel =
        ProxyTunnel::Open(address, getProxyConfig(), getHost(), getPort(), getTimeout(), guard);
    auto* secure =
        new GuardedSecureSocketImpl(guard, static_cast<Poco::Net::StreamSocketImpl*>(tunnel.impl()), context);
    const Poco::Net::StreamSocket socket(secure);
    secure->startTls(getHost());
    attachSocket(socket);
}
}
