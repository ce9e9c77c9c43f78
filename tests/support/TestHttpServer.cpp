/*
 * Serves scripted replies over HTTP or TLS and records each request, so tests can check how a
 * client copes with ranges, wrong lengths, stalls, slow bodies and broken connections. Poco's
 * worker threads enter through RequestHandler into Answer, which records the request, picks a
 * route or the default reply and runs it, usually through SendReply. The mutex guard protects the
 * routes, the recorded requests and the stall state shared with the test's thread. The condition
 * variable stallChanged announces every change of that stall state, so its waiters each test their
 * own predicate.
 */
#include "tests/support/TestHttpServer.h"

#include "tests/support/TestPlatform.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace Korvane::Test
{
namespace
{
// Parses "bytes=N-" or "bytes=N-M"; false for anything else.
bool ParseRange(const std::string& value, int64_t& first, int64_t& last)
{
    const std::string prefix = "bytes=";
    if (value.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::size_t dash = value.find('-', prefix.size());
    // A suffix range such as "bytes=-500" has its dash right after the prefix and is rejected
    // here.
    if (dash == std::string::npos || dash == prefix.size())
        return false;
    try
    {
        first = std::stoll(value.substr(prefix.size(), dash - prefix.size()));
        // An open end is reported as -1: "bytes=100-" gives first 100 and last -1, which SendReply
        // turns into the last byte.
        last = dash + 1 < value.size() ? std::stoll(value.substr(dash + 1)) : -1;
    }
    catch (const std::exception&)
    {
        return false;
    }
    return first >= 0;
}

// A file that cannot be opened reads as an empty string.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}

bool RecordedRequest::Has(const std::string& name) const
{
    return Count(name) > 0;
}

// Returns the first match, ignoring case as HTTP header names require. An absent header and an
// empty one both give an empty string; Has tells them apart.
std::string RecordedRequest::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (boost::algorithm::iequals(key, name))
            return value;
    return std::string();
}

int RecordedRequest::Count(const std::string& name) const
{
    return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                          [&](const auto& field) { return boost::algorithm::iequals(field.first, name); }));
}

class TestHttpServer::RequestHandler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit RequestHandler(TestHttpServer& owner) : owner(owner) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        owner.Answer(request, response);
    }

private:
    TestHttpServer& owner;
};

class TestHttpServer::HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit HandlerFactory(TestHttpServer& owner) : owner(owner) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // The Poco server takes ownership and deletes the handler after the request.
        return new RequestHandler(owner);
    }

private:
    TestHttpServer& owner;
};

TestHttpServer::TestHttpServer(const std::string& host) : host(host)
{
    Start(host, nullptr);
}

TestHttpServer::TestHttpServer(const Tls& tls, const std::string& host) : host(host), secure(true)
{
    Start(host, &tls);
}

TestHttpServer::~TestHttpServer()
{
    Stop();
}

// Binds, then starts the worker threads. The default reply is set without the lock, which works
// because no worker runs before the last line.
void TestHttpServer::Start(const std::string& address, const Tls* tls)
{
    IgnoreBrokenPipes();
    defaultReply.status = 404;
    defaultReply.body = "not found";

    // Port 0 lets the system choose a free port, which is read back from the socket below.
    const Poco::Net::SocketAddress bindAddress(address, 0);
    Poco::Net::ServerSocket socket;
    if (tls != nullptr)
    {
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::SERVER_USE, tls->privateKeyFile, tls->certificateFile, "",
                                   Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        socket = Poco::Net::SecureServerSocket(bindAddress, 64, context);
    }
    else
    {
        socket = Poco::Net::ServerSocket(bindAddress, 64);
    }
    port = socket.address().port();

    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    // Each request gets its own connection, so cutting one reply cannot disturb another request.
    params->setKeepAlive(false);
    params->setTimeout(Poco::Timespan(30, 0));
    // At most 16 requests are handled at once, and a stalled reply holds its thread until it is
    // released.
    pool = std::make_unique<Poco::ThreadPool>(2, 16);
    server = std::make_unique<Poco::Net::HTTPServer>(new HandlerFactory(*this), *pool, socket, params);
    server->start();
}

void TestHttpServer::Stop()
{
    // Lets the destructor follow an explicit Stop without harm.
    if (!server)
        return;
    {
        // A trickling answer ends before its connection is aborted under it.
        std::unique_lock<std::mutex> lock(guard);
        // Wakes handlers in Stall through released and those in Trickle through stopping. The wait
        // gives up the lock, which trickling handlers need to finish and count themselves out.
        stopping = true;
        released = true;
        stallChanged.notify_all();
        stallChanged.wait(lock, [this] { return trickling == 0; });
    }
    server->stopAll(true);
    // The server uses the pool, so its threads are joined first and the pool is destroyed last.
    pool->joinAll();
    server.reset();
    pool.reset();
}

std::string TestHttpServer::Url(const std::string& pathAndQuery) const
{
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return std::string(secure ? "https://" : "http://") + shownHost + ":" + std::to_string(port) + pathAndQuery;
}

void TestHttpServer::Serve(const std::string& path, const Reply& reply)
{
    Handle(path, [this, reply](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        SendReply(reply, request, response);
    });
}

void TestHttpServer::ServeInTurn(const std::string& path, std::vector<Reply> replies)
{
    if (replies.empty())
        throw std::invalid_argument("ServeInTurn needs at least one reply");
    // Answer copies the handler for each request, so the counter is shared between copies; a
    // counter held by value would not carry over, and an atomic cannot be copied anyway.
    auto turn = std::make_shared<std::atomic<size_t>>(0);
    Handle(path, [this, replies = std::move(replies), turn](Poco::Net::HTTPServerRequest& request,
                                                            Poco::Net::HTTPServerResponse& response) {
        // fetch_add returns the old count, so three replies are served as 0, 1, 2 and then 2 again
        // for every later request.
        const size_t index = std::min(turn->fetch_add(1), replies.size() - 1);
        SendReply(replies[index], request, response);
    });
}

// A second handler for the same path replaces the first. Handlers run without the lock and
// possibly on several threads at once, so they must guard their own state.
void TestHttpServer::Handle(const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(guard);
    routes[path] = std::move(handler);
}

void TestHttpServer::SetDefault(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(guard);
    defaultReply = reply;
}

std::vector<RecordedRequest> TestHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(guard);
    return requests;
}

RecordedRequest TestHttpServer::LastRequest() const
{
    std::lock_guard<std::mutex> lock(guard);
    return requests.empty() ? RecordedRequest{} : requests.back();
}

std::size_t TestHttpServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(guard);
    return requests.size();
}

// Works as a latch: released is not cleared here, so a Stall that begins afterwards returns at
// once.
void TestHttpServer::Release()
{
    std::lock_guard<std::mutex> lock(guard);
    released = true;
    stallChanged.notify_all();
}

// Returns true while at least one handler sits in Stall, and false if none gets there before the
// timeout.
bool TestHttpServer::WaitForStall(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(guard);
    return stallChanged.wait_for(lock, timeout, [this] { return stalled > 0; });
}

// Sends body bytes one at a time from sent up to end, with a pause before each: 5 bytes at 100 ms
// take about half a second. It advances sent for the caller and returns false when the server is
// stopping, after which nothing more may be written.
bool TestHttpServer::Trickle(std::ostream& out, const std::string& body, int64_t& sent, int64_t end,
                             std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(guard);
    ++trickling;
    // The wait doubles as the pause: a timeout yields false and sends the next byte, while Stop
    // ends it early.
    while (sent < end && out.good() && !stallChanged.wait_for(lock, pause, [this] { return stopping; }))
    {
        // Writing may block on a slow client, so the lock is not held meanwhile.
        lock.unlock();
        out.write(body.data() + sent, 1);
        out.flush();
        ++sent;
        lock.lock();
    }
    --trickling;
    // Stop waits for trickling to reach 0 and needs this wake-up.
    stallChanged.notify_all();
    return !stopping;
}

void TestHttpServer::Stall()
{
    std::unique_lock<std::mutex> lock(guard);
    ++stalled;
    // Tells WaitForStall that a handler has arrived.
    stallChanged.notify_all();
    stallChanged.wait(lock, [this] { return released; });
    --stalled;
}

void TestHttpServer::Answer(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    RecordedRequest record{request.getMethod(), request.getURI(), request.getVersion(), {}};
    for (const auto& field : request)
        record.headers.emplace_back(field.first, field.second);
    // Routes ignore the query: "/a?x=1" is looked up as "/a". Without a question mark, find
    // returns npos and the whole target is kept.
    const std::string path = record.target.substr(0, record.target.find('?'));

    Handler handler;
    Reply fallback;
    {
        std::lock_guard<std::mutex> lock(guard);
        // Recorded before the reply is sent, so a client that has its answer can already find its
        // request in Requests.
        requests.push_back(record);
        const auto route = routes.find(path);
        if (route != routes.end())
            handler = route->second;
        else
            fallback = defaultReply;
    }
    // Runs outside the lock because Stall and Trickle take the same non-recursive mutex, and a
    // long reply would block the other requests.
    if (handler)
        handler(request, response);
    else
        SendReply(fallback, request, response);
}

void TestHttpServer::SendReply(const Reply& reply, Poco::Net::HTTPServerRequest& request,
                               Poco::Net::HTTPServerResponse& response)
{
    const std::string whole = reply.file.empty() ? reply.body : ReadWholeFile(reply.file);
    std::string body = whole;
    int status = reply.status;

    int64_t first = 0;
    int64_t last = -1;
    const auto size = static_cast<int64_t>(whole.size());
    // Only a plain 200 reply is turned into a partial one; a range that cannot be parsed is
    // ignored and the whole body is sent.
    if (status == 200 && reply.ranges && request.has("Range") && ParseRange(request.get("Range"), first, last))
    {
        if (first >= size)
        {
            status = 416;
            body.clear();
            response.set("Content-Range", "bytes */" + std::to_string(size));
        }
        else
        {
            // For 1000 bytes, "bytes=900-" ends at 999 and sends 100 bytes as "bytes
            // 900-999/1000".
            if (last < 0 || last >= size)
                last = size - 1;
            status = 206;
            body = whole.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
            response.set("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                              std::to_string(size));
        }
    }

    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    // Applied after the range handling, so a scripted header can replace Content-Range.
    for (const auto& [name, value] : reply.headers)
        response.set(name, value);
    switch (reply.length)
    {
    case Reply::Length::Announced:
        // The announced length may deliberately differ from the body's real size.
        response.setContentLength64(reply.announcedLength >= 0 ? reply.announcedLength
                                                               : static_cast<int64_t>(body.size()));
        break;
    case Reply::Length::Chunked:
        response.setChunkedTransferEncoding(true);
        break;
    case Reply::Length::Close:
        // With neither a length nor chunks, the end of the connection marks the end of the body.
        response.setChunkedTransferEncoding(false);
        response.setKeepAlive(false);
        break;
    }

    std::ostream& out = response.send();
    const auto bodySize = static_cast<int64_t>(body.size());
    // The cut shortens what is sent, not what was announced: a 100 byte body with cutAfter 40
    // still announces 100. With stallAfter 10 it sends 10 bytes, waits, then sends 30.
    const int64_t end = reply.cutAfter >= 0 ? std::min(reply.cutAfter, bodySize) : bodySize;
    int64_t sent = 0;
    if (reply.stallAfter >= 0)
    {
        sent = std::min(reply.stallAfter, end);
        out.write(body.data(), static_cast<std::streamsize>(sent));
        // Flushed before stalling, so the first part is on its way when WaitForStall returns.
        out.flush();
        Stall();
    }
    if (reply.trickle.count() > 0 && !Trickle(out, body, sent, end, reply.trickle))
        return;
    out.write(body.data() + sent, static_cast<std::streamsize>(end - sent));
    out.flush();

    if (reply.cutAfter >= 0)
    {
        Poco::Net::StreamSocket& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
        if (reply.resetOnCut)
        {
            // A zero linger time makes close send a TCP reset, which the client sees as an error;
            // shutdown below ends the stream in the normal way, just too early.
            socket.setLinger(true, 0);
            socket.close();
        }
        else
        {
            socket.shutdown();
        }
    }
}
}
