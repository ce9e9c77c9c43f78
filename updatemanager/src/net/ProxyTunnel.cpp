#include "updatemanager/src/net/ProxyTunnel.h"

#include "updatemanager/src/net/GuardedSocketImpl.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocketImpl.h>

namespace Korvane::UpdateManager
{
namespace
{
// Sends the CONNECT and reads its answer on a socket already connected to
// the proxy; no proxy of its own applies to it.
class ConnectSession : public Poco::Net::HTTPClientSession
{
public:
    explicit ConnectSession(const Poco::Net::StreamSocket& socket) : HTTPClientSession(socket)
    {
        setProxyConfig(ProxyConfig());
        setKeepAlive(true);
    }

    // Bytes read past the answer's head.
    using HTTPClientSession::buffered;
};

std::string Authority(const std::string& host, uint16_t port)
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
}

Poco::Net::StreamSocket ProxyTunnel::Open(const Poco::Net::SocketAddress& address,
                                          const Poco::Net::HTTPClientSession::ProxyConfig& proxy,
                                          const std::string& host, uint16_t port, const Poco::Timespan& timeout,
                                          std::shared_ptr<const TransferGuard> guard)
{
    Poco::Net::StreamSocket socket(new GuardedSocketImpl<Poco::Net::StreamSocketImpl>(std::move(guard)));
    socket.connect(address, timeout);
    socket.setReceiveTimeout(timeout);
    socket.setSendTimeout(timeout);
    socket.setNoDelay(true);

    ConnectSession session(socket);
    const std::string authority = Authority(host, port);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_CONNECT, authority, Poco::Net::HTTPMessage::HTTP_1_1);
    request.set(Poco::Net::HTTPRequest::HOST, authority);
    if (!proxy.username.empty())
        Poco::Net::HTTPBasicCredentials(proxy.username, proxy.password).proxyAuthenticate(request);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    const int code = static_cast<int>(response.getStatus());
    if (code < 200 || code > 299)
        throw Poco::Net::HTTPException("Cannot establish proxy connection",
                                       std::to_string(code) + " " + response.getReason());
    // The server speaks only after the client's TLS hello: whatever came
    // along with the answer is not from it.
    if (session.buffered() > 0)
        throw Poco::Net::HTTPException("Cannot establish proxy connection",
                                       "the proxy sent bytes after its answer");
    return session.detachSocket();
}
}
