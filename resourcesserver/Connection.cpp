#include "resourcesserver/Connection.h"

#include "resourcesserver/RequestHead.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <iostream>
#include <cerrno>
#include <sys/sendfile.h>
#include <type_traits>
#include <unistd.h>

namespace Korvane::Releases
{
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace
{
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kMaxHead = 16384;
constexpr std::size_t kFileBlock = 65536;
// What one connection sends before it lets others run.
constexpr uint64_t kSendfileTurn = 4u << 20;
constexpr std::chrono::seconds kLinger{2};

template <class Stream>
constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;

// Method and target of a head that did not parse, for the access log.
void RequestLine(const std::string& raw, std::string& method, std::string& target)
{
    const std::string line = raw.substr(0, std::min(raw.find_first_of("\r\n"), kMaxHead));
    const std::size_t space = line.find(' ');
    method = line.substr(0, space);
    target = space == std::string::npos ? "" : line.substr(space + 1, line.find(' ', space + 1) - space - 1);
}
} // namespace

template <class Stream>
Connection<Stream>::Connection(Stream stream, ConnectionShared& shared, std::string client)
    : stream(std::move(stream)), shared(shared), client(std::move(client)), progress(this->stream.get_executor()),
      pace(this->stream.get_executor())
{
}

template <class Stream>
Connection<Stream>::~Connection()
{
    shared.open.fetch_sub(1);
}

template <class Stream>
beast::tcp_stream& Connection<Stream>::Transport()
{
    return beast::get_lowest_layer(stream);
}

template <class Stream>
void Connection<Stream>::Start()
{
    // Everything from here runs on the connection's strand.
    asio::dispatch(stream.get_executor(), [self = this->shared_from_this()] { self->Begin(); });
}

template <class Stream>
void Connection<Stream>::Begin()
{
    deadline = std::chrono::steady_clock::now() + shared.headDeadline;
    if constexpr (kSecure<Stream>)
    {
        Transport().expires_at(deadline);
        stream.async_handshake(asio::ssl::stream_base::server,
                               [self = this->shared_from_this()](const boost::system::error_code& error) {
                                   if (!error)
                                       self->ReadHead();
                               });
    }
    else
        ReadHead();
}

template <class Stream>
void Connection<Stream>::ReadHead()
{
    // A pipelined request may be here already.
    const std::size_t end = RequestHead::End(inbound);
    if (end > kMaxHead || (end == 0 && inbound.size() > kMaxHead))
    {
        inbound.clear();
        started = std::chrono::steady_clock::now();
        method = target = "-";
        reply = Reply::Error(431, "request head too large");
        reply.close = true;
        Send();
        return;
    }
    if (end != 0)
    {
        Answer(end);
        return;
    }
    const std::size_t had = inbound.size();
    inbound.resize(had + kReadChunk);
    Transport().expires_at(deadline);
    stream.async_read_some(asio::buffer(&inbound[had], kReadChunk),
                           [self = this->shared_from_this(), had](const boost::system::error_code& error,
                                                                  std::size_t bytes) {
                               self->inbound.resize(had + bytes);
                               self->Received(error, bytes);
                           });
}

template <class Stream>
void Connection<Stream>::Received(const boost::system::error_code& error, std::size_t bytes)
{
    // A closed connection, an expired deadline or a TLS failure: nothing
    // useful can be sent, so the connection just ends.
    if (error)
        return;
    if (idle && bytes > 0)
    {
        // The next request has begun: its head has the full deadline.
        idle = false;
        deadline = std::chrono::steady_clock::now() + shared.headDeadline;
    }
    ReadHead();
}

template <class Stream>
void Connection<Stream>::Answer(std::size_t headEnd)
{
    const std::string raw = inbound.substr(0, headEnd);
    inbound.erase(0, headEnd);
    started = std::chrono::steady_clock::now();
    const RequestHead request = RequestHead::Parse(raw);
    keepAliveHeader = false;
    if (request.status != 0)
    {
        RequestLine(raw, method, target);
        reply = Reply::Error(request.status, request.error);
        reply.close = true;
    }
    else
    {
        method = std::string(request.message.method_string());
        target = std::string(request.message.target());
        reply = shared.handler.Handle(request.message, client);
        // A body is never read, so the connection cannot carry on after it;
        // nor after a malformed request, whose client is likely confused.
        if (!request.message.keep_alive() || request.hasBody || reply.status == 400)
            reply.close = true;
        keepAliveHeader = request.message.version() == 10;
    }
    Send();
}

template <class Stream>
void Connection<Stream>::Send()
{
    head = reply.Head(keepAliveHeader);
    sent = 0;
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::const_buffer()};
    if (!reply.withoutBody && !reply.file)
        buffers[1] = asio::buffer(reply.body);
    Transport().expires_after(shared.writeDeadline);
    asio::async_write(stream, buffers,
                      [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
                          self->Sent(error);
                      });
}

template <class Stream>
void Connection<Stream>::Sent(const boost::system::error_code& error)
{
    if (error)
    {
        Abort("");
        return;
    }
    if (reply.withoutBody)
        Finish();
    else if (!reply.file)
    {
        sent = reply.body.size();
        Finish();
    }
    else
    {
        bodyStarted = std::chrono::steady_clock::now();
        if constexpr (kSecure<Stream>)
            SendBlock();
        else
            SendFile();
    }
}

template <class Stream>
uint64_t Connection<Stream>::TurnLimit(uint64_t unlimited) const
{
    // Ten turns a second keep a limited body flowing evenly.
    return shared.rateLimit == 0 ? unlimited : std::max<uint64_t>(1, std::min(unlimited, shared.rateLimit / 10));
}

template <class Stream>
bool Connection<Stream>::Paced(void (Connection::*next)())
{
    if (shared.rateLimit == 0)
        return false;
    const auto due = bodyStarted + std::chrono::microseconds(sent * 1000000 / shared.rateLimit);
    if (std::chrono::steady_clock::now() >= due)
        return false;
    pace.expires_at(due);
    pace.async_wait([self = this->shared_from_this(), next](const boost::system::error_code& error) {
        if (!error)
            ((*self).*next)();
    });
    return true;
}

template <class Stream>
void Connection<Stream>::SendFile()
{
    // Plain connections send straight from the file, without copying it
    // through the process.
    auto& socket = Transport().socket();
    boost::system::error_code error;
    socket.native_non_blocking(true, error);
    uint64_t turn = 0;
    const uint64_t turnLimit = TurnLimit(kSendfileTurn);
    while (!error && sent < reply.length && turn < turnLimit)
    {
        off_t at = static_cast<off_t>(reply.offset + sent);
        const std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>({1u << 20, reply.length - sent, turnLimit - turn}));
        const ssize_t got = ::sendfile(socket.native_handle(), reply.file->Descriptor(), &at, want);
        if (got > 0)
        {
            sent += static_cast<uint64_t>(got);
            turn += static_cast<uint64_t>(got);
        }
        else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            WaitWritable();
            return;
        }
        else if (got < 0 && errno == EINTR)
            continue;
        else if (got == 0)
        {
            Abort("the file shrank while being sent");
            return;
        }
        else
        {
            Abort("");
            return;
        }
    }
    if (error)
        Abort("");
    else if (sent == reply.length)
        Finish();
    else if (!Paced(&Connection::SendFile))
        asio::post(stream.get_executor(), [self = this->shared_from_this()] { self->SendFile(); });
}

template <class Stream>
void Connection<Stream>::WaitWritable()
{
    // The socket is waited on directly, so the stream's own timer does not
    // apply: a timer of our own cuts a client that stops reading.
    progress.expires_after(shared.writeDeadline);
    progress.async_wait([self = this->shared_from_this()](const boost::system::error_code& error) {
        if (!error && std::chrono::steady_clock::now() >= self->progress.expiry())
            self->Transport().socket().cancel();
    });
    Transport().socket().async_wait(asio::ip::tcp::socket::wait_write,
                                    [self = this->shared_from_this()](const boost::system::error_code& error) {
                                        self->progress.cancel();
                                        if (error)
                                            self->Abort("");
                                        else
                                            self->SendFile();
                                    });
}

template <class Stream>
void Connection<Stream>::SendBlock()
{
    if (sent == reply.length)
    {
        block.reset();
        Finish();
        return;
    }
    if (Paced(&Connection::SendBlock))
        return;
    if (!block)
        block = std::make_unique<char[]>(kFileBlock);
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(TurnLimit(kFileBlock), reply.length - sent));
    const ssize_t got =
        ::pread(reply.file->Descriptor(), block.get(), want, static_cast<off_t>(reply.offset + sent));
    if (got <= 0)
    {
        // The announced length can no longer be kept: the client must see a
        // broken answer, never a short one that looks whole.
        Abort("the file shrank or could not be read while being sent");
        return;
    }
    // Each block must go out within the deadline; a client that reads
    // slowly but steadily keeps its download.
    Transport().expires_after(shared.writeDeadline);
    asio::async_write(stream, asio::buffer(block.get(), static_cast<std::size_t>(got)),
                      [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                          if (error)
                          {
                              self->Abort("");
                              return;
                          }
                          self->sent += bytes;
                          self->SendBlock();
                      });
}

template <class Stream>
void Connection<Stream>::Log()
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    shared.accessLog.Write(client, method, target, reply.status, sent, static_cast<long>(elapsed.count()));
}

template <class Stream>
void Connection<Stream>::Finish()
{
    Log();
    const bool close = reply.close;
    reply = Reply();
    head.clear();
    if (close)
    {
        Close();
        return;
    }
    idle = inbound.empty();
    deadline = std::chrono::steady_clock::now() + (idle ? shared.idleDeadline : shared.headDeadline);
    if (idle)
        inbound.shrink_to_fit();
    ReadHead();
}

template <class Stream>
void Connection<Stream>::Abort(const std::string& why)
{
    if (!why.empty())
        std::cerr << "resources-server: " << target.substr(0, 2048) << ": " << why << std::endl;
    Log();
    reply = Reply();
    Transport().close();
}

template <class Stream>
void Connection<Stream>::Close()
{
    Transport().expires_after(kLinger);
    if constexpr (kSecure<Stream>)
    {
        stream.async_shutdown([self = this->shared_from_this()](const boost::system::error_code&) {
            self->Transport().close();
        });
    }
    else
    {
        // Half-close and read what the client still sends, so that unread
        // request bytes do not turn the close into a reset that could
        // destroy the answer before the client reads it.
        boost::system::error_code ignored;
        Transport().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        inbound.assign(kReadChunk, '\0');
        Linger();
    }
}

template <class Stream>
void Connection<Stream>::Linger()
{
    Transport().async_read_some(asio::buffer(&inbound[0], inbound.size()),
                                [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                    if (error)
                                        self->Transport().close();
                                    else
                                        self->Linger();
                                });
}

template class Connection<beast::tcp_stream>;
template class Connection<beast::ssl_stream<beast::tcp_stream>>;
} // namespace Korvane::Releases
