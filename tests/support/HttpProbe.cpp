#include "tests/support/HttpProbe.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace Korvane::Test
{
namespace
{
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
} // namespace

std::string HttpAnswer::Header(const std::string& name) const
{
    const auto found = headers.find(Lower(name));
    return found == headers.end() ? std::string() : found->second;
}

HttpAnswer HttpProbe::Fetch(const std::string& url, const std::string& method,
                            const std::vector<std::pair<std::string, std::string>>& headers, const std::string& caFile)
{
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        throw std::invalid_argument("not an address: " + url);
    const bool secure = url.compare(0, schemeEnd, "https") == 0;
    const std::size_t targetStart = url.find('/', schemeEnd + 3);
    const std::string authority = url.substr(schemeEnd + 3, targetStart - schemeEnd - 3);
    const std::string target = targetStart == std::string::npos ? "/" : url.substr(targetStart);
    const Poco::Net::SocketAddress address(authority);

    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (secure)
    {
        Poco::Net::initializeSSL();
        Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", caFile,
                                                                 Poco::Net::Context::VERIFY_STRICT, 9, false);
        session = std::make_unique<Poco::Net::HTTPSClientSession>(address.host().toString(), address.port(), context);
    }
    else
        session = std::make_unique<Poco::Net::HTTPClientSession>(address);
    session->setTimeout(Poco::Timespan(60, 0));

    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& [name, value] : headers)
        request.set(name, value);
    HttpAnswer answer;
    try
    {
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        answer.status = static_cast<int>(response.getStatus());
        for (const auto& [name, value] : response)
            answer.headers[Lower(name)] = value;
        if (method != "HEAD")
            Poco::StreamCopier::copyToString(body, answer.body);
    }
    catch (const Poco::Exception&)
    {
        answer.status = 0;
    }
    return answer;
}

std::vector<int> HttpProbe::FetchAll(const std::string& base, const std::vector<std::string>& targets)
{
    const std::size_t schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos || base.compare(0, schemeEnd, "http") != 0)
        throw std::invalid_argument("not a plain-http address: " + base);
    Poco::Net::HTTPClientSession session{Poco::Net::SocketAddress(base.substr(schemeEnd + 3))};
    session.setTimeout(Poco::Timespan(60, 0));
    session.setKeepAlive(true);
    std::vector<int> statuses;
    for (const std::string& target : targets)
    {
        int status = 0;
        // A kept-alive connection the server has just closed fails once.
        for (int attempt = 0; attempt < 2 && status == 0; ++attempt)
            try
            {
                Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                               Poco::Net::HTTPMessage::HTTP_1_1);
                request.setKeepAlive(true);
                session.sendRequest(request);
                Poco::Net::HTTPResponse response;
                std::istream& body = session.receiveResponse(response);
                std::string ignored;
                Poco::StreamCopier::copyToString(body, ignored);
                status = static_cast<int>(response.getStatus());
            }
            catch (const Poco::Exception&)
            {
                session.reset();
            }
        statuses.push_back(status);
    }
    return statuses;
}

std::string HttpProbe::Raw(const std::string& host, unsigned short port, const std::string& bytes)
{
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress(host, port));
    socket.setReceiveTimeout(Poco::Timespan(60, 0));
    socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    std::string received;
    char buffer[4096];
    try
    {
        for (int got; (got = socket.receiveBytes(buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(got));
    }
    catch (const Poco::Exception&)
    {
    }
    return received;
}
} // namespace Korvane::Test
