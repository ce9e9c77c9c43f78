#pragma once

#include <Poco/Buffer.h>

#include <cstdint>
#include <memory>
#include <streambuf>
#include <utility>

namespace Poco::Net
{
class HTTPClientSession;
}

namespace Korvane::UpdateManager
{
// Reads an answer body of known length straight from the session's socket in
// large blocks; POCO's own response stream reads at most 4 KiB at a time.
// Like POCO's stream it reports a connection closed early as the end of the
// stream and lets socket errors out of underflow (the istream turns them
// into badbit).
class SessionBodyBuffer : public std::streambuf
{
public:
    SessionBodyBuffer();

    // A body of length bytes on session, whose answer head has just been read.
    void start(Poco::Net::HTTPClientSession& session, int64_t length);

    // Takes up to max of the next buffered bytes, receiving when none are:
    // (data, size), valid until the next read; size 0 at the end. Lets socket
    // errors out, as underflow does.
    std::pair<const char*, std::size_t> take(std::size_t max);

protected:
    int_type underflow() override;

private:
    Poco::Net::HTTPClientSession* session = nullptr;
    int64_t left = 0;
    // Body bytes the session had already read along with the head.
    Poco::Buffer<char> early{0};
    bool earlyServed = true;
    std::unique_ptr<char[]> block; // left unfilled: a short body touches few pages
};
}
