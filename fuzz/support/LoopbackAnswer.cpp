#include "fuzz/support/LoopbackAnswer.h"

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <csignal>
#include <mutex>
#include <thread>

namespace Korvane::Fuzz
{
namespace
{
// Bounds each exchange: a client that sends no complete head is dropped.
const Poco::Timespan ReceiveTimeout(2, 0);
const std::size_t MaxRequestHead = 64 * 1024;

class Server final : public LoopbackAnswer
{
public:
    Server() : listener(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        // A client that closes early must not end the fuzzer on the next send.
        std::signal(SIGPIPE, SIG_IGN);
        std::thread([this] { Run(); }).detach();
    }

    void Set(std::string bytes) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        answer = std::move(bytes);
    }

    std::string BaseUrl() const override
    {
        return "http://127.0.0.1:" + std::to_string(listener.address().port());
    }

private:
    void Run()
    {
        for (;;)
        {
            try
            {
                Poco::Net::StreamSocket client = listener.acceptConnection();
                Serve(client);
            }
            catch (const Poco::Exception&)
            {
                // The client went away: the next connection is a new exchange.
            }
        }
    }

    void Serve(Poco::Net::StreamSocket& client)
    {
        client.setReceiveTimeout(ReceiveTimeout);
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < MaxRequestHead)
        {
            const int n = client.receiveBytes(buffer, sizeof buffer);
            if (n <= 0)
                return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        std::string bytes;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            bytes = answer;
        }
        std::size_t sent = 0;
        while (sent < bytes.size())
        {
            const int n = client.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        client.shutdownSend();
        client.close();
    }

    Poco::Net::ServerSocket listener;
    std::mutex mutex;
    std::string answer;
};
}

LoopbackAnswer& LoopbackAnswer::Instance()
{
    // Never destroyed: its thread runs until the process ends.
    static Server* const server = new Server();
    return *server;
}
}
