#include "resourcesserver/ResourcesServer.h"

#include "resourcesserver/WatchedConnectionFactory.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>

#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
std::string HostForUrl(const Poco::Net::IPAddress& address)
{
    return address.family() == Poco::Net::IPAddress::IPv6 ? "[" + address.toString() + "]" : address.toString();
}
} // namespace

ResourcesServer::ResourcesServer(const ServerOptions& options)
    : accessLog(options.accessLog), watchdog(std::chrono::seconds(options.headDeadlineSeconds)),
      pool(1, options.threads + 1, 60)
{
    if (!accessLog.IsOpen())
        throw std::runtime_error("cannot open the access log " + options.accessLog);
    const Poco::Net::SocketAddress bindAddress(options.address, options.port);
    const bool secure = !options.certificate.empty();
    Poco::Net::ServerSocket socket;
    if (secure)
    {
        Poco::Net::Context::Ptr tls =
            new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, options.key, options.certificate, "",
                                   Poco::Net::Context::VERIFY_NONE, 9, false, "HIGH:!aNULL:!MD5:!RC4");
        tls->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
        socket = Poco::Net::SecureServerSocket(bindAddress, 64, tls);
    }
    else
        socket = Poco::Net::ServerSocket(bindAddress, 64);
    url = std::string(secure ? "https" : "http") + "://" + HostForUrl(socket.address().host()) + ":" +
          std::to_string(socket.address().port());

    std::optional<Credentials> credentials;
    if (!options.authFile.empty())
        credentials = Credentials::FromFile(options.authFile);
    context.reset(new ServerContext{ReleaseFolder(options.releases), {}, accessLog, credentials, ""});
    context->permalinkBase = PermalinkBase(options, bindAddress.host().isWildcard());

    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(options.threads);
    params->setMaxQueued(options.queue);
    params->setTimeout(Poco::Timespan(options.timeoutSeconds, 0));
    params->setKeepAlive(false);
    params->setServerName("resources-server");
    factory = new ReleaseRequestHandlerFactory(*context);
    server = std::make_unique<Poco::Net::TCPServer>(
        new WatchedConnectionFactory(params, Poco::Net::HTTPRequestHandlerFactory::Ptr(factory), watchdog), pool,
        socket, params);
}

ResourcesServer::~ResourcesServer()
{
    Stop();
}

std::string ResourcesServer::PermalinkBase(const ServerOptions& options, bool wildcard) const
{
    std::string base = options.publicUrl;
    if (base.empty())
    {
        if (wildcard)
            throw std::runtime_error("listening on every address: give --public-url for installer addresses");
        base = url;
    }
    Poco::URI parsed(base);
    if (parsed.getScheme() != "http" && parsed.getScheme() != "https")
        throw std::runtime_error("--public-url must be an http or https address");
    // The updater takes download credentials only from the address itself;
    // only clients that already authenticated ever see them.
    if (context->credentials)
        parsed.setUserInfo(context->credentials->UserInfo());
    return parsed.toString();
}

void ResourcesServer::Start()
{
    server->start();
}

void ResourcesServer::Stop()
{
    if (stopped)
        return;
    stopped = true;
    server->stop();
    factory->AbortConnections();
    pool.joinAll();
}
} // namespace Korvane::Releases
