#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Poco::Net
{
class ServerSocket;
class StreamSocket;
}

namespace Korvane::Test
{
// A TCP relay on 127.0.0.1 in front of a server on another local port: what a
// client sends goes on at once, what the server answers comes back one byte
// per pause. In front of a TLS server it trickles the server's handshake.
// Runs on its own threads from construction until destruction.
class TricklingRelay
{
public:
    TricklingRelay(uint16_t targetPort, std::chrono::milliseconds pause);
    ~TricklingRelay();
    TricklingRelay(const TricklingRelay&) = delete;
    TricklingRelay& operator=(const TricklingRelay&) = delete;

    uint16_t Port() const;
    // Bytes of the server's sent back to clients so far.
    int64_t Trickled() const { return trickled.load(); }

private:
    void Accept();
    void Relay(Poco::Net::StreamSocket client);

    const uint16_t targetPort;
    const std::chrono::milliseconds pause;
    std::unique_ptr<Poco::Net::ServerSocket> listening;
    std::atomic<bool> stopping{false};
    std::atomic<int64_t> trickled{0};
    std::mutex guard;
    std::vector<std::thread> relays;
    std::thread accepting;
};
}
