#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Korvane::Test
{
struct HttpAnswer
{
    int status = 0;                             // 0: no answer
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string Header(const std::string& name) const; // name in any case; empty when absent
};

// A plain client for tests of servers: sends exactly the target it is given
// (no re-encoding), so tests control every byte of the path.
class HttpProbe
{
public:
    // url: "http://host:port/target" or "https://...", the target sent as written.
    // caFile: the authority trusted for https.
    static HttpAnswer Fetch(const std::string& url, const std::string& method = "GET",
                            const std::vector<std::pair<std::string, std::string>>& headers = {},
                            const std::string& caFile = "");
    // GETs each target of a plain-http base ("http://host:port") in turn over
    // one kept-alive connection, opened again when the server closes it: a
    // flood of requests without a connection each. Returns each status (0:
    // no answer).
    static std::vector<int> FetchAll(const std::string& base, const std::vector<std::string>& targets);
    // Sends bytes over a fresh connection and returns everything read until
    // the server closes it.
    static std::string Raw(const std::string& host, unsigned short port, const std::string& bytes);
};
} // namespace Korvane::Test
