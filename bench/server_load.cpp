// korvane_server_load: the client side of bench/server.sh. Puts one HTTP
// server on loopback under one kind of load and prints what it measured on
// one line of "name=value" words.
//
//   korvane_server_load latency PORT API FILE TRICKLING DOWNLOADS RATE PROBES
//       TRICKLING connections send their request head a byte a second (and
//       reconnect when cut), DOWNLOADS connections fetch FILE reading RATE
//       bytes a second each; meanwhile PROBES fresh connections ask for API
//       one after another. Prints median_ms, p99_ms, failed.
//   korvane_server_load throughput PORT FILE CLIENTS
//       CLIENTS connections download FILE at once. Prints seconds, bytes, mib_s.
//   korvane_server_load answers PORT API CLIENTS SECONDS
//       CLIENTS kept-alive connections ask for API again and again. Prints
//       answers_s, failed.
//   korvane_server_load reports PORT API REPORT CLIENTS SECONDS
//       As answers, and at the same time CLIENTS more kept-alive connections
//       send install reports: REPORT (a target ending in '&') followed by a
//       version of 1.0 and 2.0, an outcome, a bucket and a machine pseudonym
//       that change with every report. Prints reports_s, answers_s, failed.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace
{
std::string Request(const std::string& target, bool keepAlive)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (keepAlive ? std::string() : std::string("Connection: close\r\n")) + "\r\n";
}

// One connection reading answers: the head, then Content-Length bytes.
// done(ok) runs once per answer.
class Exchange : public std::enable_shared_from_this<Exchange>
{
public:
    Exchange(asio::io_context& io, tcp::endpoint server, std::string request, bool keepAlive, std::size_t chunk)
        : socket(io), server(server), request(std::move(request)), keepAlive(keepAlive), buffer(chunk)
    {
    }

    std::function<void(bool ok, uint64_t bodyBytes)> done;
    // When set, each request after the first is this one's result.
    std::function<std::string()> nextRequest;
    // Bytes a read may take; 0: unlimited. Set by a rate limiter.
    std::size_t allowance = 0;
    bool limited = false;
    bool reading = false;

    void Start()
    {
        socket.async_connect(server, [self = shared_from_this()](const boost::system::error_code& error) {
            if (error)
                return self->Fail();
            self->Send();
        });
    }

    void Send()
    {
        headDone = false;
        head.clear();
        body = 0;
        if (nextRequest && sent++ > 0)
            request = nextRequest();
        asio::async_write(socket, asio::buffer(request),
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              if (error)
                                  return self->Fail();
                              self->Read();
                          });
    }

    void Read()
    {
        std::size_t want = buffer.size();
        if (limited)
        {
            if (allowance == 0)
                return; // the limiter calls Read again
            want = std::min(want, allowance);
        }
        reading = true;
        socket.async_read_some(asio::buffer(buffer.data(), want),
                               [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                                   self->reading = false;
                                   self->Received(error, n);
                               });
    }

    void Close()
    {
        boost::system::error_code ignored;
        socket.close(ignored);
    }

private:
    void Received(const boost::system::error_code& error, std::size_t n)
    {
        if (limited)
            allowance -= std::min(allowance, n);
        if (error)
        {
            // Connection: close answers without a length end here.
            if (headDone && length == UINT64_MAX)
                return Done(true);
            return Fail();
        }
        if (!headDone)
        {
            head.append(buffer.data(), n);
            const std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                return Read();
            headDone = true;
            ok = head.compare(0, 12, "HTTP/1.1 200") == 0 || head.compare(0, 12, "HTTP/1.1 206") == 0;
            length = UINT64_MAX;
            const std::size_t field = head.find("Content-Length: ");
            if (field != std::string::npos && field < end)
                length = std::stoull(head.substr(field + 16));
            body = head.size() - end - 4;
            // A 204 (a report's answer) has no body and no length.
            if (head.compare(0, 12, "HTTP/1.1 204") == 0)
            {
                ok = true;
                length = 0;
            }
        }
        else
            body += n;
        if (length != UINT64_MAX && body >= length)
            return Done(ok);
        Read();
    }

    void Done(bool success)
    {
        if (done)
            done(success, body);
        if (keepAlive && success)
            Send();
        else
            Close();
    }

    void Fail()
    {
        Close();
        if (done)
            done(false, body);
    }

    tcp::socket socket;
    tcp::endpoint server;
    std::string request;
    uint64_t sent = 0;
    bool keepAlive;
    std::vector<char> buffer;
    std::string head;
    bool headDone = false;
    bool ok = false;
    uint64_t length = 0;
    uint64_t body = 0;
};

// A connection that sends its head a byte at a time and never finishes it.
class Trickle : public std::enable_shared_from_this<Trickle>
{
public:
    Trickle(asio::io_context& io, tcp::endpoint server) : io(io), socket(io), server(server) {}

    void Start()
    {
        sent = 0;
        socket = tcp::socket(io);
        socket.async_connect(server, [self = shared_from_this()](const boost::system::error_code& error) {
            self->connected = !error;
            if (!error)
                self->WatchClose();
        });
    }

    // Called once a second.
    void Tick()
    {
        if (!connected)
            return;
        static const std::string head = "GET /api/resources/soft/x/windows/latest HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
        const char byte = sent < head.size() ? head[sent] : 'a';
        ++sent;
        boost::system::error_code error;
        socket.write_some(asio::buffer(&byte, 1), error);
    }

    unsigned cuts = 0;

private:
    // The server cutting the connection makes it readable: start again.
    void WatchClose()
    {
        socket.async_read_some(asio::buffer(sink), [self = shared_from_this()](const boost::system::error_code& error,
                                                                                std::size_t) {
            if (!error)
                return self->WatchClose();
            ++self->cuts;
            self->connected = false;
            self->Start();
        });
    }

    asio::io_context& io;
    tcp::socket socket;
    tcp::endpoint server;
    char sink[512];
    std::size_t sent = 0;
    bool connected = false;
};

double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

int Latency(const tcp::endpoint& server, const std::string& api, const std::string& file, int trickling,
            int downloads, std::size_t rate, int probes)
{
    asio::io_context io;
    std::vector<std::shared_ptr<Trickle>> trickles;
    for (int i = 0; i < trickling; ++i)
    {
        trickles.push_back(std::make_shared<Trickle>(io, server));
        trickles.back()->Start();
    }
    std::vector<std::shared_ptr<Exchange>> slow;
    std::function<void(std::size_t)> startDownload = [&](std::size_t i) {
        slow[i] = std::make_shared<Exchange>(io, server, Request(file, false), false, 65536);
        slow[i]->limited = true;
        slow[i]->done = [&, i](bool, uint64_t) { startDownload(i); };
        slow[i]->Start();
    };
    slow.resize(static_cast<std::size_t>(downloads));
    for (std::size_t i = 0; i < slow.size(); ++i)
        startDownload(i);

    // A tenth of a second's allowance every tenth of a second.
    asio::steady_timer pace(io);
    int ticks = 0;
    bool finished = false;
    std::function<void()> tick = [&] {
        if (finished)
            return;
        for (auto& download : slow)
        {
            download->allowance = rate / 10;
            if (!download->reading)
                download->Read();
        }
        if (++ticks % 10 == 0)
            for (auto& trickle : trickles)
                trickle->Tick();
        pace.expires_after(std::chrono::milliseconds(100));
        pace.async_wait([&](const boost::system::error_code&) { tick(); });
    };
    tick();

    // Probes, one after another, once the load is up.
    std::vector<double> milliseconds;
    int failed = 0;
    asio::steady_timer gap(io);
    std::function<void()> probe = [&] {
        if (static_cast<int>(milliseconds.size()) + failed >= probes)
        {
            finished = true;
            io.stop();
            return;
        }
        const auto start = Clock::now();
        auto exchange = std::make_shared<Exchange>(io, server, Request(api, false), false, 16384);
        exchange->done = [&, start](bool ok, uint64_t) {
            if (ok)
                milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            else
                ++failed;
            gap.expires_after(std::chrono::milliseconds(20));
            gap.async_wait([&](const boost::system::error_code&) { probe(); });
        };
        exchange->Start();
    };
    asio::steady_timer warmUp(io);
    warmUp.expires_after(std::chrono::seconds(3));
    warmUp.async_wait([&](const boost::system::error_code&) { probe(); });
    io.run();

    unsigned cuts = 0;
    for (const auto& trickle : trickles)
        cuts += trickle->cuts;
    std::printf("median_ms=%.2f p99_ms=%.2f failed=%d trickle_cuts=%u\n", Percentile(milliseconds, 0.5),
                Percentile(milliseconds, 0.99), failed, cuts);
    return 0;
}

int Throughput(const tcp::endpoint& server, const std::string& file, int clients)
{
    asio::io_context io;
    uint64_t bytes = 0;
    int failed = 0;
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i)
    {
        auto exchange = std::make_shared<Exchange>(io, server, Request(file, false), false, 262144);
        exchange->done = [&](bool ok, uint64_t body) {
            bytes += body;
            failed += ok ? 0 : 1;
        };
        exchange->Start();
    }
    io.run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("seconds=%.3f bytes=%llu mib_s=%.1f failed=%d\n", seconds, static_cast<unsigned long long>(bytes),
                static_cast<double>(bytes) / 1048576.0 / seconds, failed);
    return 0;
}

// Runs the loads for seconds, then sets stopping; the seconds they ran.
double RunFor(asio::io_context& io, int seconds, bool& stopping)
{
    asio::steady_timer end(io);
    end.expires_after(std::chrono::seconds(seconds));
    end.async_wait([&](const boost::system::error_code&) {
        stopping = true;
        io.stop();
    });
    const auto start = Clock::now();
    io.run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Answers(const tcp::endpoint& server, const std::string& api, int clients, int seconds)
{
    asio::io_context io;
    uint64_t answers = 0;
    int failed = 0;
    bool stopping = false;
    std::vector<std::shared_ptr<Exchange>> exchanges;
    for (int i = 0; i < clients; ++i)
    {
        auto exchange = std::make_shared<Exchange>(io, server, Request(api, true), true, 16384);
        exchange->done = [&](bool ok, uint64_t) {
            if (stopping)
                return;
            answers += ok ? 1 : 0;
            failed += ok ? 0 : 1;
        };
        exchange->Start();
        exchanges.push_back(exchange);
    }
    const double elapsed = RunFor(io, seconds, stopping);
    std::printf("answers_s=%.0f failed=%d\n", static_cast<double>(answers) / elapsed, failed);
    return 0;
}
int Reports(const tcp::endpoint& server, const std::string& api, const std::string& report, int clients, int seconds)
{
    asio::io_context io;
    uint64_t answers = 0;
    uint64_t reports = 0;
    int failed = 0;
    bool stopping = false;
    std::vector<std::shared_ptr<Exchange>> exchanges;
    uint64_t serial = 0;
    const auto nextReport = [&] {
        const uint64_t n = serial++;
        // Every report another machine: a flood of distinct pseudonyms.
        char machine[17];
        std::snprintf(machine, sizeof machine, "%016llx", static_cast<unsigned long long>(n) * 0x9e3779b97f4a7c15ull);
        return Request(report + "version=" + (n % 2 ? "2.0" : "1.0") + "&outcome=" + (n % 20 ? "complete" : "error") +
                           "&bucket=" + std::to_string(n / 2 % 1000) + "&machine=" + machine,
                       true);
    };
    for (int i = 0; i < 2 * clients; ++i)
    {
        const bool reporting = i % 2 == 1;
        auto exchange =
            std::make_shared<Exchange>(io, server, reporting ? nextReport() : Request(api, true), true, 16384);
        if (reporting)
            exchange->nextRequest = nextReport;
        exchange->done = [&, reporting](bool ok, uint64_t) {
            if (stopping)
                return;
            (reporting ? reports : answers) += ok ? 1 : 0;
            failed += ok ? 0 : 1;
        };
        exchange->Start();
        exchanges.push_back(exchange);
    }
    const double elapsed = RunFor(io, seconds, stopping);
    std::printf("reports_s=%.0f answers_s=%.0f failed=%d\n", static_cast<double>(reports) / elapsed,
                static_cast<double>(answers) / elapsed, failed);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    try
    {
        if (words.size() >= 2)
        {
            const tcp::endpoint server(asio::ip::make_address("127.0.0.1"),
                                       static_cast<unsigned short>(std::stoi(words[1])));
            if (words[0] == "latency" && words.size() == 8)
                return Latency(server, words[2], words[3], std::stoi(words[4]), std::stoi(words[5]),
                               std::stoul(words[6]), std::stoi(words[7]));
            if (words[0] == "throughput" && words.size() == 4)
                return Throughput(server, words[2], std::stoi(words[3]));
            if (words[0] == "answers" && words.size() == 5)
                return Answers(server, words[2], std::stoi(words[3]), std::stoi(words[4]));
            if (words[0] == "reports" && words.size() == 6)
                return Reports(server, words[2], words[3], std::stoi(words[4]), std::stoi(words[5]));
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "korvane_server_load: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: korvane_server_load latency PORT API FILE TRICKLING DOWNLOADS RATE PROBES\n"
                 "       korvane_server_load throughput PORT FILE CLIENTS\n"
                 "       korvane_server_load answers PORT API CLIENTS SECONDS\n"
                 "       korvane_server_load reports PORT API REPORT CLIENTS SECONDS\n";
    return 2;
}
