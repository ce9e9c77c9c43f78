#include "resourcesserver/ResourcesServer.h"

#include "resourcesserver/Connection.h"

#include <Poco/URI.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <sys/resource.h>

namespace Korvane::Releases
{
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace
{
// Descriptors kept back for the listening socket, the log, standard streams
// and the records read while answering.
constexpr rlim_t kReservedDescriptors = 32;
// Refused connections that may linger at once, within that reserve.
constexpr int kMaxLingering = 8;

// Each connection may hold its socket and one open installer. The soft limit
// is raised to the hard one first, as far as this process may.
std::size_t ConnectionLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 256;
    if (limit.rlim_cur < limit.rlim_max)
    {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? 1u << 20 : limit.rlim_cur;
    return usable > kReservedDescriptors + 2 ? static_cast<std::size_t>((usable - kReservedDescriptors) / 2) : 1;
}

// The server answers without the database too: it only stops counting.
void OpenReports(ServerContext& context, int perSender)
{
    try
    {
        context.reportStore = std::make_unique<ReportStore>(ReportStore::FileIn(context.folder.Root()));
    }
    catch (const std::exception& e)
    {
        std::cerr << "resources-server: install reports are not counted: " << e.what() << std::endl;
        return;
    }
    context.reports = std::make_unique<ReportIntake>(
        context.folder, *context.reportStore,
        [&context](const std::string& channel, const std::string& type, const std::string& sku) {
            return context.index.Find(channel, type, sku);
        },
        std::cerr, "resources-server", perSender);
    context.reportQueue = std::make_unique<ReportQueue>(*context.reports);
}

std::string HostForUrl(const asio::ip::address& address)
{
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

tcp::endpoint BindEndpoint(const ServerOptions& options)
{
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(options.address, error);
    if (!error)
        return tcp::endpoint(address, options.port);
    asio::io_context lookup;
    tcp::resolver resolver(lookup);
    const auto found = resolver.resolve(options.address, std::to_string(options.port), error);
    if (error || found.empty())
        throw std::runtime_error("cannot resolve the address " + options.address);
    return found.begin()->endpoint();
}
} // namespace

ResourcesServer::ResourcesServer(const ServerOptions& options)
    : accessLog(options.accessLog), maxConnections(ConnectionLimit()), threadCount(options.threads), acceptor(io),
      acceptRetry(io)
{
    if (!accessLog.IsOpen())
        throw std::runtime_error("cannot open the access log " + options.accessLog);
    const tcp::endpoint endpoint = BindEndpoint(options);
    const bool secure = !options.certificate.empty();
    if (secure)
    {
        tls.emplace(asio::ssl::context::tls_server);
        tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
        boost::system::error_code error;
        tls->use_certificate_chain_file(options.certificate, error);
        if (error)
            throw std::runtime_error("cannot use the certificate " + options.certificate + ": " + error.message());
        tls->use_private_key_file(options.key, asio::ssl::context::pem, error);
        if (error)
            throw std::runtime_error("cannot use the private key " + options.key + ": " + error.message());
        SSL_CTX_set_cipher_list(tls->native_handle(), "HIGH:!aNULL:!MD5:!RC4");
    }

    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(options.queue);
    const tcp::endpoint bound = acceptor.local_endpoint();
    url = std::string(secure ? "https" : "http") + "://" + HostForUrl(bound.address()) + ":" +
          std::to_string(bound.port());

    std::optional<Credentials> credentials;
    if (!options.authFile.empty())
        credentials = Credentials::FromFile(options.authFile);
    context.reset(new ServerContext{ReleaseFolder(options.releases), {}, accessLog, credentials, ""});
    context->permalinkBase = PermalinkBase(options, endpoint.address().is_unspecified());
    if (!options.statusAuthFile.empty())
        context->statusCredentials = Credentials::FromFile(options.statusAuthFile);
    context->reportSource = ReportSource(options.trustedProxies);
    OpenReports(*context, options.reportsPerAddress);
    handler = std::make_unique<ReleaseRequestHandler>(*context);
    shared.reset(new ConnectionShared{*handler, accessLog, std::chrono::seconds(options.headDeadlineSeconds),
                                      std::chrono::seconds(options.idleSeconds),
                                      std::chrono::seconds(options.timeoutSeconds), open,
                                      static_cast<uint64_t>(options.rateLimit)});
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
    Accept();
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([this] { io.run(); });
}

void ResourcesServer::Stop()
{
    if (stopped)
        return;
    stopped = true;
    io.stop();
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
    // An answer that went out just before the stop has its completion still
    // queued, and with it its access-log line: run what is ready, take no new
    // connection, wait for nothing.
    boost::system::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    io.restart();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < limit && io.poll_one() > 0)
    {
    }
}

void ResourcesServer::Accept()
{
    // Each connection gets a strand: its handlers never run at once.
    acceptor.async_accept(asio::make_strand(io), [this](const boost::system::error_code& error, tcp::socket socket) {
        Accepted(error, std::move(socket));
    });
}

void ResourcesServer::Accepted(const boost::system::error_code& error, tcp::socket socket)
{
    if (error == asio::error::operation_aborted)
        return;
    if (error)
    {
        // Out of descriptors (or another passing failure): wait a moment
        // rather than spin on the pending connection.
        std::cerr << "resources-server: accepting a connection: " << error.message() << std::endl;
        acceptRetry.expires_after(std::chrono::milliseconds(100));
        acceptRetry.async_wait([this](const boost::system::error_code& waited) {
            if (!waited)
                Accept();
        });
        return;
    }
    boost::system::error_code ignored;
    const tcp::endpoint peer = socket.remote_endpoint(ignored);
    if (open.load() >= maxConnections)
        Refuse(socket);
    else
    {
        open.fetch_add(1);
        socket.set_option(tcp::no_delay(true), ignored);
        const std::string client = peer.address().to_string();
        if (tls)
            std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
                beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls), *shared, client)
                ->Start();
        else
            std::make_shared<Connection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), *shared, client)
                ->Start();
    }
    Accept();
}

void ResourcesServer::Refuse(tcp::socket& socket)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - lastRefusalLogged >= std::chrono::seconds(1))
    {
        lastRefusalLogged = now;
        std::cerr << "resources-server: " << maxConnections
                  << " connections open, as many as the descriptor limit allows: refusing new ones" << std::endl;
    }
    // Over TLS nothing can be said before a handshake, which is what the
    // limit protects against: the connection is just closed.
    if (!tls)
    {
        boost::system::error_code ignored;
        socket.non_blocking(true, ignored);
        // Take in what the client already sent, so that closing does not
        // reset the connection before it reads the answer.
        char discard[4096];
        while (socket.available(ignored) > 0 && !ignored)
            socket.read_some(asio::buffer(discard), ignored);
        Reply reply = Reply::Error(503, "too many connections");
        reply.close = true;
        reply.Set("Retry-After", "5");
        const std::string text = reply.Head(false) + reply.body;
        asio::write(socket, asio::buffer(text), ignored);
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        // Request bytes arriving after a plain close would reset the
        // connection and could destroy the answer: a few refused connections
        // read what comes for a moment; past that they are closed at once.
        if (lingering.load() < kMaxLingering)
        {
            Linger(std::move(socket));
            return;
        }
    }
    boost::system::error_code ignored;
    socket.close(ignored);
}

void ResourcesServer::Linger(tcp::socket socket)
{
    struct Refused
    {
        Refused(tcp::socket socket, asio::io_context& io) : socket(std::move(socket)), timer(io) {}
        tcp::socket socket;
        asio::steady_timer timer;
        char discard[512];
    };
    lingering.fetch_add(1);
    auto refused = std::make_shared<Refused>(std::move(socket), io);
    refused->timer.expires_after(std::chrono::seconds(1));
    refused->timer.async_wait([refused](const boost::system::error_code&) {
        boost::system::error_code ignored;
        refused->socket.close(ignored);
    });
    auto read = std::make_shared<std::function<void()>>();
    *read = [this, refused, read] {
        refused->socket.async_read_some(asio::buffer(refused->discard),
                                        [this, refused, read](const boost::system::error_code& error, std::size_t) {
                                            if (!error)
                                                return (*read)();
                                            refused->timer.cancel();
                                            *read = nullptr;
                                            lingering.fetch_sub(1);
                                        });
    };
    (*read)();
}
} // namespace Korvane::Releases
