#include "updatemanager/src/net/SessionBodyBuffer.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>

namespace Korvane::UpdateManager
{
namespace
{
constexpr std::size_t BlockSize = 256 * 1024;
}

SessionBodyBuffer::SessionBodyBuffer() : block(new char[BlockSize]) {}

void SessionBodyBuffer::start(Poco::Net::HTTPClientSession& newSession, int64_t length)
{
    session = &newSession;
    left = length;
    // drainBuffer leaves an earlier size in place when nothing is buffered.
    early.resize(0);
    session->drainBuffer(early);
    earlyServed = false;
    setg(block.get(), block.get(), block.get());
}

std::pair<const char*, std::size_t> SessionBodyBuffer::take(std::size_t max)
{
    if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof()))
        return {nullptr, 0};
    const std::size_t n = std::min(max, static_cast<std::size_t>(egptr() - gptr()));
    const char* data = gptr();
    gbump(static_cast<int>(n));
    return {data, n};
}

SessionBodyBuffer::int_type SessionBodyBuffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (session == nullptr || left <= 0)
        return traits_type::eof();

    if (!earlyServed)
    {
        earlyServed = true;
        const auto n = static_cast<int64_t>(std::min<std::size_t>(early.size(), static_cast<std::size_t>(left)));
        if (n > 0)
        {
            left -= n;
            setg(early.begin(), early.begin(), early.begin() + n);
            return traits_type::to_int_type(*gptr());
        }
    }

    const int want = static_cast<int>(std::min<int64_t>(left, static_cast<int64_t>(BlockSize)));
    int n = 0;
    try
    {
        n = session->socket().receiveBytes(block.get(), want);
    }
    catch (const Poco::Net::SSLConnectionUnexpectedlyClosedException&)
    {
        // A TLS peer that closes without notice has ended the stream.
        n = 0;
    }
    if (n <= 0)
    {
        left = 0;
        return traits_type::eof();
    }
    left -= n;
    setg(block.get(), block.get(), block.get() + n);
    return traits_type::to_int_type(*gptr());
}
}
