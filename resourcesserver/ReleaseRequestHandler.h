#pragma once

#include "resourcesserver/Reply.h"
#include "resourcesserver/RequestHead.h"
#include "resourcesserver/ServerContext.h"

#include <string>
#include <vector>

namespace Korvane::Releases
{
// Decides the answer to one request: the resources answer, an installer (or
// a part of one), or a short JSON error. Knows nothing of connections.
class ReleaseRequestHandler
{
public:
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;

    explicit ReleaseRequestHandler(ServerContext& context);

    // client: the connection's address.
    Reply Handle(const Request& request, const std::string& client = {}) const;

private:
    Reply Dispatch(const Request& request, const std::string& client) const;
    Reply AnswerResources(const std::vector<std::string>& segments, const Request& request) const;
    Reply TakeReport(const std::string& target, const Request& request, const std::string& client) const;
    Reply ServeInstaller(const std::vector<std::string>& segments, const Request& request) const;

    ServerContext& context;
};
} // namespace Korvane::Releases
