#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Poco
{
class ThreadPool;
namespace Net
{
class HTTPServer;
class HTTPServerRequest;
class HTTPServerResponse;
}
}

namespace Korvane::Test
{
// What the server answers on one path.
struct Reply
{
    enum class Length
    {
        Announced, // Content-Length (the body's size, or announcedLength)
        Chunked,   // chunked transfer encoding, no Content-Length
        Close,     // no Content-Length: the body ends when the connection closes
    };

    // A reply with this body and status, everything else as default.
    static Reply Of(std::string body, int status = 200)
    {
        Reply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }

    int status = 200;
    std::string body;
    // When set, the body is read from this file at request time instead.
    std::string file;
    // Extra header fields, sent as given (Content-Disposition, Content-Range...).
    std::vector<std::pair<std::string, std::string>> headers;
    Length length = Length::Announced;
    // Content-Length to announce instead of the body's real size.
    int64_t announcedLength = -1;
    // For a 200 reply: answer "Range: bytes=N-" or "bytes=N-M" with 206 and
    // the part, and with 416 ("Content-Range: bytes */size") when N >= size.
    bool ranges = true;
    // Send only this many body bytes, then close the connection: with an
    // orderly close (FIN), or with a reset when resetOnCut is set.
    int64_t cutAfter = -1;
    bool resetOnCut = false;
    // After this many body bytes, hold the answer until Release() or Stop().
    int64_t stallAfter = -1;
    // When set, the body (after any stall) goes out one byte at a time with
    // this pause before each byte, until the client or Stop() ends it.
    std::chrono::milliseconds trickle{0};
};

// One request as the server received it.
struct RecordedRequest
{
    std::string method;
    std::string target; // as sent, still percent-encoded
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;

    bool Has(const std::string& name) const;            // name compared without case
    std::string Header(const std::string& name) const;  // empty when absent
    int Count(const std::string& name) const;           // fields with this name
};

// An HTTP or HTTPS server on a free port of a local address (127.0.0.1 unless
// told otherwise), running on its own threads from construction until Stop()
// or destruction. Answers are set per path (the target without its query,
// compared as sent, still percent-encoded); any other path gets the default
// reply, at first a 404 with the body "not found". Every request is recorded.
//
//   TestHttpServer server;
//   server.Serve("/setup.exe", Reply::Of(std::string(100000, 'x')));
//   download.request(server.Url("/setup.exe"), {});
//   EXPECT_EQ(server.LastRequest().Header("Range"), "");
//
// SIGPIPE is ignored in the process once a server exists, so that a client
// that goes away cannot end the test run.
class TestHttpServer
{
public:
    struct Tls
    {
        std::string certificateFile;
        std::string privateKeyFile;
    };
    using Handler = std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;

    explicit TestHttpServer(const std::string& host = "127.0.0.1");
    explicit TestHttpServer(const Tls& tls, const std::string& host = "127.0.0.1");
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void Serve(const std::string& path, const Reply& reply);
    // The n-th request for path gets replies[n]; once they are used up, every
    // further request gets the last one again.
    void ServeInTurn(const std::string& path, std::vector<Reply> replies);
    // Full control over one path's answer.
    void Handle(const std::string& path, Handler handler);
    void SetDefault(const Reply& reply);

    const std::string& Host() const { return host; }
    uint16_t Port() const { return port; }
    bool Secure() const { return secure; }
    // "http://host:port" or "https://host:port" followed by pathAndQuery.
    std::string Url(const std::string& pathAndQuery = "/") const;

    std::vector<RecordedRequest> Requests() const;
    RecordedRequest LastRequest() const; // empty record when there was none
    std::size_t RequestCount() const;

    // Lets every held (stalled) answer go on, now and later.
    void Release();
    // Waits until some answer is held at its stall point; false on time-out.
    bool WaitForStall(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Releases held answers, aborts open connections and joins the threads.
    void Stop();

private:
    class RequestHandler;
    class HandlerFactory;

    void Start(const std::string& address, const Tls* tls);
    void Answer(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void SendReply(const Reply& reply, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void Stall();
    // Sends body[sent, end) a byte per pause; false when Stop() ended it.
    bool Trickle(std::ostream& out, const std::string& body, int64_t& sent, int64_t end,
                 std::chrono::milliseconds pause);

    std::string host;
    uint16_t port = 0;
    bool secure = false;

    mutable std::mutex guard;
    std::condition_variable stallChanged;
    std::map<std::string, Handler> routes;
    Reply defaultReply;
    std::vector<RecordedRequest> requests;
    bool released = false;
    int stalled = 0;
    bool stopping = false;
    int trickling = 0;

    std::unique_ptr<Poco::ThreadPool> pool;
    std::unique_ptr<Poco::Net::HTTPServer> server;
};
}
