#pragma once

#include <Poco/Timestamp.h>

#include <string>

namespace Korvane::Releases
{
// One request as an access log records it, whatever the log's format.
struct LogRequest
{
    std::string clientAddress; // as logged: an IPv4 or IPv6 address
    Poco::Timestamp time;
    std::string method;
    std::string target; // path and query, still percent-encoded
    int status = 0;
};
} // namespace Korvane::Releases
