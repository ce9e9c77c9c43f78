#pragma once

#include "resourcesserver/ConnectionShared.h"
#include "resourcesserver/Reply.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Korvane::Releases
{
// One client connection, driven by completion handlers on its own strand: it
// holds a socket and a few kilobytes while idle or slow, never a thread.
// Stream: boost::beast::tcp_stream, or an ssl_stream over one.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>>
{
public:
    Connection(Stream stream, ConnectionShared& shared, std::string client);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Takes the connection over; it keeps itself alive until it ends.
    void Start();

private:
    boost::beast::tcp_stream& Transport();
    void Begin();
    void ReadHead();
    void Received(const boost::system::error_code& error, std::size_t bytes);
    void Answer(std::size_t headEnd);
    void Send();
    void SendBlock();
    void SendFile();
    void WaitWritable();
    // With a rate limit: the most one turn of a file body may send, and
    // whether the next turn waits (then next runs when it is due).
    uint64_t TurnLimit(uint64_t unlimited) const;
    bool Paced(void (Connection::*next)());
    void Sent(const boost::system::error_code& error);
    void Finish();
    void Abort(const std::string& why);
    void Close();
    void Linger();
    void Log();

    Stream stream;
    ConnectionShared& shared;
    std::string client;
    std::string inbound;
    std::chrono::steady_clock::time_point deadline;
    bool idle = false;

    // The request under way.
    std::string method;
    std::string target;
    std::chrono::steady_clock::time_point started;
    Reply reply;
    bool keepAliveHeader = false;
    std::string head;
    std::unique_ptr<char[]> block;
    uint64_t sent = 0;
    // The write deadline while waiting on the socket directly (sendfile).
    boost::asio::steady_timer progress;
    // A rate-limited body: when it began, and the wait for its next turn.
    std::chrono::steady_clock::time_point bodyStarted;
    boost::asio::steady_timer pace;
};

extern template class Connection<boost::beast::tcp_stream>;
extern template class Connection<boost::beast::ssl_stream<boost::beast::tcp_stream>>;
} // namespace Korvane::Releases
