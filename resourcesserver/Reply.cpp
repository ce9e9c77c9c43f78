#include "resourcesserver/Reply.h"

#include "resourcesserver/JsonReply.h"
#include "resourcesserver/Preconditions.h"

#include <ctime>
#include <ostream> // Beast's string_view printing needs it first
#include <unistd.h>

#include <boost/beast/http/status.hpp>

namespace Korvane::Releases
{
Reply::File::File(int descriptor) : descriptor(descriptor) {}

Reply::File::~File()
{
    ::close(descriptor);
}

Reply Reply::Error(int status, const std::string& message)
{
    Reply reply;
    reply.status = status;
    reply.Set("Content-Type", "application/json");
    reply.body = JsonReply::Body(message);
    return reply;
}

std::string Reply::Head(bool keepAliveHeader) const
{
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
    head += "Date: " + Preconditions::HttpDate(std::time(nullptr)) + "\r\nServer: resources-server\r\n";
    for (const auto& [name, value] : fields)
        head += name + ": " + value + "\r\n";
    if (status != 304 && status != 204)
        head += "Content-Length: " + std::to_string(ContentLength()) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    else if (keepAliveHeader)
        head += "Connection: keep-alive\r\n";
    return head + "\r\n";
}
} // namespace Korvane::Releases
