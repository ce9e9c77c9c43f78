#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace Poco::Net
{
class SocketImpl;
}

namespace Korvane::UpdateManager
{
// Bounds every wait of one transfer for incoming bytes: no wait outlasts the
// receive time-out, none goes on past the deadline (when one is set), and a
// stop asked for from any thread ends the current wait within a poll slice.
// The transfer's own thread sets the time-out and the deadline; any thread may stop.
class TransferGuard
{
public:
    using Clock = std::chrono::steady_clock;

    void setReceiveTimeout(std::chrono::milliseconds timeout) { receiveTimeout = timeout; }

    void requestStop() { stopped.store(true); }
    void clearStop() { stopped.store(false); }
    bool stopRequested() const { return stopped.load(); }

    void setDeadline(Clock::time_point when) { deadline = when; }
    void clearDeadline() { deadline.reset(); }

    // Returns once socket has bytes to read (or has closed); throws
    // Poco::TimeoutException on a stop, a passed deadline or the time-out.
    void waitReadable(Poco::Net::SocketImpl& socket) const;
    // The same for room to send (a TLS handshake may have to wait for it).
    void waitWritable(Poco::Net::SocketImpl& socket) const;

private:
    void wait(Poco::Net::SocketImpl& socket, bool reading) const;

    std::chrono::milliseconds receiveTimeout{std::chrono::seconds(10)};
    std::atomic<bool> stopped{false};
    std::optional<Clock::time_point> deadline;
};
}
