#include "resourcesserver/WatchedConnection.h"

namespace Korvane::Releases
{
namespace
{
// The watchdog entry of the connection that runs on this thread.
struct CurrentEntry
{
    ConnectionWatchdog* watchdog = nullptr;
    uint64_t id = 0;
};
thread_local CurrentEntry current;
} // namespace

WatchedConnection::WatchedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                                     Poco::Net::HTTPRequestHandlerFactory::Ptr factory, ConnectionWatchdog& watchdog)
    : Poco::Net::HTTPServerConnection(socket, params, factory), watchdog(watchdog)
{
}

void WatchedConnection::run()
{
    current = CurrentEntry{&watchdog, watchdog.Watch(socket())};
    try
    {
        Poco::Net::HTTPServerConnection::run();
    }
    catch (...)
    {
        watchdog.Forget(current.id);
        current = CurrentEntry{};
        throw;
    }
    watchdog.Forget(current.id);
    current = CurrentEntry{};
}

void WatchedConnection::HeadReceived()
{
    if (current.watchdog)
        current.watchdog->HeadReceived(current.id);
}
} // namespace Korvane::Releases
