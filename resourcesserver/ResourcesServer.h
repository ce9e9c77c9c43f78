#pragma once

#include "resourcesserver/AccessLog.h"
#include "resourcesserver/ConnectionShared.h"
#include "resourcesserver/ReleaseRequestHandler.h"
#include "resourcesserver/ServerContext.h"
#include "resourcesserver/ServerOptions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::Releases
{
// The resources server: one I/O context run by a few threads, one
// event-driven Connection per client, and as many connections as the
// process's descriptor limit allows; past that, a short 503 and a close.
class ResourcesServer
{
public:
    // Binds the listening socket. Throws on a bad setting or a busy port.
    explicit ResourcesServer(const ServerOptions& options);
    ~ResourcesServer();
    ResourcesServer(const ResourcesServer&) = delete;
    ResourcesServer& operator=(const ResourcesServer&) = delete;

    void Start();
    // Stops accepting, cuts open connections and waits for the threads.
    void Stop();

    // "http://address:port" or "https://...", with the port actually bound.
    std::string Url() const { return url; }
    std::size_t MaxConnections() const { return maxConnections; }

private:
    std::string PermalinkBase(const ServerOptions& options, bool wildcard) const;
    void Accept();
    void Accepted(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
    void Refuse(boost::asio::ip::tcp::socket& socket);
    void Linger(boost::asio::ip::tcp::socket socket);

    AccessLog accessLog;
    std::unique_ptr<ServerContext> context;
    std::unique_ptr<ReleaseRequestHandler> handler;
    std::optional<boost::asio::ssl::context> tls;
    std::atomic<std::size_t> open{0};
    std::atomic<int> lingering{0};
    std::size_t maxConnections = 0;
    std::chrono::steady_clock::time_point lastRefusalLogged;
    std::unique_ptr<ConnectionShared> shared;
    int threadCount = 1;
    std::string url;
    bool stopped = false;
    // Declared last: connections still queued in the context are destroyed
    // with it, while everything they refer to is still there.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer acceptRetry;
    std::vector<std::thread> threads;
};
} // namespace Korvane::Releases
