#pragma once

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace Korvane::Releases
{
// Keeps track of open connections and shuts down those whose request head has
// not arrived within the deadline, so that clients that send their request a
// byte at a time cannot hold worker threads for long. A socket read time-out
// alone does not catch them: every byte restarts it.
class ConnectionWatchdog
{
public:
    explicit ConnectionWatchdog(std::chrono::milliseconds headDeadline);
    ~ConnectionWatchdog();
    ConnectionWatchdog(const ConnectionWatchdog&) = delete;
    ConnectionWatchdog& operator=(const ConnectionWatchdog&) = delete;

    uint64_t Watch(const Poco::Net::StreamSocket& socket);
    // The request head is complete: the deadline no longer applies.
    void HeadReceived(uint64_t id);
    void Forget(uint64_t id);

private:
    struct Entry
    {
        Poco::Net::StreamSocket socket;
        std::chrono::steady_clock::time_point deadline;
        bool headReceived = false;
    };

    void Run();

    std::chrono::milliseconds headDeadline;
    std::mutex guard;
    std::condition_variable wake;
    std::map<uint64_t, Entry> entries;
    uint64_t nextId = 1;
    bool stopping = false;
    std::thread worker;
};
} // namespace Korvane::Releases
