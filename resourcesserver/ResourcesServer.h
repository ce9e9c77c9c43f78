#pragma once

#include "resourcesserver/AccessLog.h"
#include "resourcesserver/ConnectionWatchdog.h"
#include "resourcesserver/ReleaseRequestHandlerFactory.h"
#include "resourcesserver/ServerContext.h"
#include "resourcesserver/ServerOptions.h"

#include <Poco/Net/TCPServer.h>
#include <Poco/ThreadPool.h>

#include <memory>
#include <string>

namespace Korvane::Releases
{
// The resources server: POCO's HTTP connection handling on a bounded worker
// pool and queue, one request per connection, read and write time-outs, and a
// deadline for the request head (ConnectionWatchdog).
class ResourcesServer
{
public:
    // Binds the listening socket. Throws on a bad setting or a busy port.
    explicit ResourcesServer(const ServerOptions& options);
    ~ResourcesServer();
    ResourcesServer(const ResourcesServer&) = delete;
    ResourcesServer& operator=(const ResourcesServer&) = delete;

    void Start();
    // Stops accepting, cuts open connections and waits for the workers.
    void Stop();

    // "http://address:port" or "https://...", with the port actually bound.
    std::string Url() const { return url; }

private:
    std::string PermalinkBase(const ServerOptions& options, bool wildcard) const;

    AccessLog accessLog;
    std::unique_ptr<ServerContext> context;
    ConnectionWatchdog watchdog;
    Poco::ThreadPool pool;
    Poco::SharedPtr<ReleaseRequestHandlerFactory> factory;
    std::unique_ptr<Poco::Net::TCPServer> server;
    std::string url;
    bool stopped = false;
};
} // namespace Korvane::Releases
