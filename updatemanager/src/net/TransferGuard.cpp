#include "updatemanager/src/net/TransferGuard.h"

#include <Poco/Exception.h>
#include <Poco/Net/Socket.h>
#include <Poco/Net/SocketImpl.h>
#include <Poco/Timespan.h>

#include <algorithm>

namespace Korvane::UpdateManager
{
namespace
{
// How soon a stop from another thread is seen while nothing arrives.
constexpr std::chrono::milliseconds PollSlice(100);
}

void TransferGuard::waitReadable(Poco::Net::SocketImpl& socket) const
{
    wait(socket, true);
}

void TransferGuard::waitWritable(Poco::Net::SocketImpl& socket) const
{
    wait(socket, false);
}

void TransferGuard::wait(Poco::Net::SocketImpl& socket, bool reading) const
{
    const int mode = (reading ? Poco::Net::Socket::SELECT_READ : Poco::Net::Socket::SELECT_WRITE) |
                     Poco::Net::Socket::SELECT_ERROR;
    const Clock::time_point idleEnd = Clock::now() + receiveTimeout;
    for (;;)
    {
        if (stopped.load())
            throw Poco::TimeoutException("transfer stopped");
        const Clock::time_point now = Clock::now();
        if (deadline && now >= *deadline)
            throw Poco::TimeoutException("request took too long");
        if (now >= idleEnd)
            throw Poco::TimeoutException();
        // Bytes a TLS layer has already decrypted show only here, not in poll.
        if (reading && socket.available() > 0)
            return;
        // Bytes waiting on the connection itself: no poll needed, which would
        // cost an epoll instance of its own per read (a TLS read of every record).
        if (reading && socket.Poco::Net::SocketImpl::available() > 0)
            return;
        Clock::time_point sliceEnd = std::min(now + PollSlice, idleEnd);
        if (deadline)
            sliceEnd = std::min(sliceEnd, *deadline);
        const auto slice = std::chrono::duration_cast<std::chrono::microseconds>(sliceEnd - now);
        if (socket.poll(Poco::Timespan(slice.count()), mode))
            return;
    }
}
}
