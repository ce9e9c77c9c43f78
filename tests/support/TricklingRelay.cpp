#include "tests/support/TricklingRelay.h"

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <deque>

namespace Korvane::Test
{
namespace
{
constexpr std::chrono::milliseconds Slice(10);
}

TricklingRelay::TricklingRelay(uint16_t targetPort, std::chrono::milliseconds pause)
    : targetPort(targetPort), pause(pause),
      listening(std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 0)))
{
    accepting = std::thread([this] { Accept(); });
}

TricklingRelay::~TricklingRelay()
{
    stopping = true;
    accepting.join();
    std::lock_guard<std::mutex> lock(guard);
    for (std::thread& relay : relays)
        relay.join();
}

uint16_t TricklingRelay::Port() const
{
    return listening->address().port();
}

void TricklingRelay::Accept()
{
    while (!stopping)
    {
        if (!listening->poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
            continue;
        Poco::Net::StreamSocket client = listening->acceptConnection();
        std::lock_guard<std::mutex> lock(guard);
        relays.emplace_back([this, client] { Relay(client); });
    }
}

void TricklingRelay::Relay(Poco::Net::StreamSocket client)
{
    try
    {
        Poco::Net::StreamSocket server(Poco::Net::SocketAddress("127.0.0.1", targetPort));
        std::deque<char> answer;
        bool serverOpen = true;
        auto nextByte = std::chrono::steady_clock::now() + pause;
        char buffer[16384];
        while (!stopping && (serverOpen || !answer.empty()))
        {
            if (client.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ))
            {
                const int n = client.receiveBytes(buffer, sizeof(buffer));
                if (n <= 0)
                    return; // the client went away
                server.sendBytes(buffer, n);
            }
            if (serverOpen && server.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ))
            {
                const int n = server.receiveBytes(buffer, sizeof(buffer));
                if (n <= 0)
                    serverOpen = false;
                else
                    answer.insert(answer.end(), buffer, buffer + n);
            }
            const auto now = std::chrono::steady_clock::now();
            if (!answer.empty() && now >= nextByte)
            {
                client.sendBytes(&answer.front(), 1);
                answer.pop_front();
                ++trickled;
                nextByte = now + pause;
            }
            std::this_thread::sleep_for(Slice);
        }
    }
    catch (const Poco::Exception&)
    {
        // Either side went away: this relay is over.
    }
}
}
