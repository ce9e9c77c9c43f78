#include "resourcesserver/ConnectionWatchdog.h"

#include <Poco/Exception.h>

namespace Korvane::Releases
{
ConnectionWatchdog::ConnectionWatchdog(std::chrono::milliseconds headDeadline)
    : headDeadline(headDeadline), worker([this] { Run(); })
{
}

ConnectionWatchdog::~ConnectionWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(guard);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
}

uint64_t ConnectionWatchdog::Watch(const Poco::Net::StreamSocket& socket)
{
    std::lock_guard<std::mutex> lock(guard);
    const uint64_t id = nextId++;
    entries.emplace(id, Entry{socket, std::chrono::steady_clock::now() + headDeadline});
    return id;
}

void ConnectionWatchdog::HeadReceived(uint64_t id)
{
    std::lock_guard<std::mutex> lock(guard);
    const auto found = entries.find(id);
    if (found != entries.end())
        found->second.headReceived = true;
}

void ConnectionWatchdog::Forget(uint64_t id)
{
    std::lock_guard<std::mutex> lock(guard);
    entries.erase(id);
}

void ConnectionWatchdog::Run()
{
    std::unique_lock<std::mutex> lock(guard);
    while (!stopping)
    {
        wake.wait_for(lock, std::chrono::milliseconds(250));
        const auto now = std::chrono::steady_clock::now();
        for (auto it = entries.begin(); it != entries.end();)
        {
            if (it->second.headReceived || it->second.deadline > now)
            {
                ++it;
                continue;
            }
            try
            {
                // The worker's blocked read returns; it ends the connection.
                it->second.socket.shutdown();
            }
            catch (const Poco::Exception&)
            {
            }
            it = entries.erase(it);
        }
    }
}
} // namespace Korvane::Releases
