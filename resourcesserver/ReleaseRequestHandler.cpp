#include "resourcesserver/ReleaseRequestHandler.h"

#include "korvane/AffinityHeader.h"
#include "releasefolder/SafeName.h"
#include "resourcesserver/ByteRange.h"
#include "resourcesserver/JsonReply.h"
#include "resourcesserver/RequestPath.h"
#include "resourcesserver/ResourcesQuery.h"
#include "resourcesserver/WatchedConnection.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <fstream>
#include <iostream>

using Poco::Net::HTTPResponse;

namespace Korvane::Releases
{
namespace
{
constexpr std::size_t kMaxTarget = 2048;
constexpr std::size_t kMaxIds = 100;

bool SplitIds(const std::string& text, std::vector<std::string>& ids)
{
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t separator = text.find(';', start);
        ids.push_back(text.substr(start, separator == std::string::npos ? std::string::npos : separator - start));
        if (!IsSafeName(ids.back()) || ids.size() > kMaxIds)
            return false;
        if (separator == std::string::npos)
            return true;
        start = separator + 1;
    }
}
} // namespace

ReleaseRequestHandler::ReleaseRequestHandler(ServerContext& context) : context(context) {}

void ReleaseRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                          Poco::Net::HTTPServerResponse& response)
{
    WatchedConnection::HeadReceived();
    const auto start = std::chrono::steady_clock::now();
    uint64_t bytes = 0;
    try
    {
        bytes = Dispatch(request, response);
    }
    catch (const std::exception& e)
    {
        // The client went away mid-body, or a file could not be read.
        std::cerr << "resources-server: " << request.getURI().substr(0, kMaxTarget) << ": " << e.what() << std::endl;
        if (!response.sent())
            bytes = JsonReply::Send(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "internal error");
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    context.accessLog.Write(request.clientAddress().host().toString(), request.getMethod(), request.getURI(),
                            static_cast<int>(response.getStatus()), bytes, static_cast<long>(elapsed.count()));
}

uint64_t ReleaseRequestHandler::Dispatch(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    const std::string& method = request.getMethod();
    if (request.getURI().size() > kMaxTarget)
        return JsonReply::Send(response, HTTPResponse::HTTP_REQUEST_URI_TOO_LONG, "request target too long");
    if (method != Poco::Net::HTTPRequest::HTTP_GET && method != Poco::Net::HTTPRequest::HTTP_HEAD)
    {
        response.set("Allow", "GET, HEAD");
        return JsonReply::Send(response, HTTPResponse::HTTP_METHOD_NOT_ALLOWED, "method not allowed");
    }
    if (context.credentials && !context.credentials->Accepts(request))
    {
        response.set("WWW-Authenticate", "Basic realm=\"releases\", charset=\"UTF-8\"");
        return JsonReply::Send(response, HTTPResponse::HTTP_UNAUTHORIZED, "authentication required");
    }
    std::vector<std::string> segments;
    if (!RequestPath::Split(request.getURI(), segments))
        return JsonReply::Send(response, HTTPResponse::HTTP_BAD_REQUEST, "malformed request path");
    if (segments.size() >= 2 && segments[0] == "api" && segments[1] == "resources")
        return AnswerResources(segments, request, response);
    if (!segments.empty() && segments[0] == "installers")
        return ServeInstaller(segments, request, response);
    return JsonReply::Send(response, HTTPResponse::HTTP_NOT_FOUND, "not found");
}

uint64_t ReleaseRequestHandler::AnswerResources(const std::vector<std::string>& segments,
                                                Poco::Net::HTTPServerRequest& request,
                                                Poco::Net::HTTPServerResponse& response)
{
    // api/resources/TYPE/IDS/PLATFORM/latest
    std::vector<std::string> ids;
    if (segments.size() != 6 || !IsSafeName(segments[2]) || !SplitIds(segments[3], ids))
        return JsonReply::Send(response, HTTPResponse::HTTP_BAD_REQUEST,
                               "expected /api/resources/TYPE/ID[;ID...]/PLATFORM/latest");
    if (segments[4] != "windows")
        return JsonReply::Send(response, HTTPResponse::HTTP_NOT_FOUND, "unknown platform");
    if (segments[5] != "latest")
        return JsonReply::Send(response, HTTPResponse::HTTP_NOT_FOUND, "only the latest release is served");

    ResourcesQuery query(context);
    const std::string answer = query.Answer(segments[2], ids, request.get(kAffinityHeaderName, ""));
    response.setStatusAndReason(HTTPResponse::HTTP_OK);
    response.setContentType("application/json");
    response.set("Cache-Control", "no-store");
    response.setContentLength64(static_cast<Poco::Int64>(answer.size()));
    std::ostream& out = response.send();
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD)
        return 0;
    out << answer;
    return answer.size();
}

uint64_t ReleaseRequestHandler::ServeInstaller(const std::vector<std::string>& segments,
                                               Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response)
{
    const std::vector<std::string> rest(segments.begin() + 1, segments.end());
    const std::optional<boost::filesystem::path> file = context.folder.ResolveInstaller(rest);
    std::ifstream in;
    if (file)
        in.open(file->string(), std::ios::binary);
    if (!file || !in)
        return JsonReply::Send(response, HTTPResponse::HTTP_NOT_FOUND, "not found");
    in.seekg(0, std::ios::end);
    const auto size = static_cast<uint64_t>(static_cast<std::streamoff>(in.tellg()));

    response.set("Accept-Ranges", "bytes");
    const ByteRange range = ByteRange::Parse(request.get("Range", ""), size);
    if (range.kind == ByteRange::Kind::Unsatisfiable)
    {
        response.set("Content-Range", "bytes */" + std::to_string(size));
        return JsonReply::Send(response, HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE, "range not satisfiable");
    }
    uint64_t first = 0;
    uint64_t length = size;
    if (range.kind == ByteRange::Kind::Part)
    {
        first = range.first;
        length = range.last - range.first + 1;
        response.setStatusAndReason(HTTPResponse::HTTP_PARTIAL_CONTENT);
        response.set("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                          std::to_string(size));
    }
    else
        response.setStatusAndReason(HTTPResponse::HTTP_OK);
    response.setContentType("application/octet-stream");
    response.setContentLength64(static_cast<Poco::Int64>(length));
    std::ostream& out = response.send();
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD)
        return 0;

    in.seekg(static_cast<std::streamoff>(first));
    char buffer[65536];
    uint64_t sent = 0;
    while (sent < length && in && out)
    {
        const auto want = static_cast<std::streamsize>(std::min<uint64_t>(sizeof buffer, length - sent));
        in.read(buffer, want);
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        out.write(buffer, got);
        sent += static_cast<uint64_t>(got);
    }
    out.flush();
    return sent;
}
} // namespace Korvane::Releases
