#include "resourcesserver/ReleaseRequestHandler.h"

#include "korvane/AffinityHeader.h"
#include "korvane/BucketHeader.h"
#include "releasechange/InstallReport.h"
#include "releasefolder/RolloutChoice.h"
#include "releasefolder/SafeName.h"
#include "resourcesserver/ByteRange.h"
#include "resourcesserver/Preconditions.h"
#include "resourcesserver/RequestPath.h"
#include "resourcesserver/ResourcesQuery.h"
#include "resourcesserver/StatusPage.h"

#include <boost/beast/http/field.hpp>
#include <boost/range/iterator_range.hpp>

#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>

namespace Korvane::Releases
{
namespace http = boost::beast::http;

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

std::string Field(const ReleaseRequestHandler::Request& request, http::field name)
{
    const auto found = request.find(name);
    return found == request.end() ? std::string() : std::string(found->value());
}

// Every X-Forwarded-For field, in order, as one list (read only from a trusted proxy).
std::string ForwardedFor(const ReleaseRequestHandler::Request& request)
{
    std::string list;
    for (const auto& field : boost::make_iterator_range(request.equal_range("X-Forwarded-For")))
        list += (list.empty() ? "" : ",") + std::string(field.value());
    return list;
}

bool StartsWithCaseless(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if ((text[i] | 0x20) != prefix[i])
            return false;
    return true;
}

// The origin-form path of a target. An absolute-form target
// ("http://host/path") names its path the same way; any other form names none.
std::string OriginForm(const std::string& target)
{
    if (!target.empty() && target[0] == '/')
        return target;
    for (const std::string scheme : {"http://", "https://"})
    {
        if (!StartsWithCaseless(target, scheme))
            continue;
        const std::size_t path = target.find_first_of("/?#", scheme.size());
        if (path == std::string::npos || target[path] != '/')
            return "/" + (path == std::string::npos ? std::string() : target.substr(path));
        return target.substr(path);
    }
    return "";
}

// Strong: it changes with the file's content as published (a new file, a
// rewrite or a change of size).
std::string EntityTag(const struct stat& status)
{
    char tag[80];
    std::snprintf(tag, sizeof tag, "\"%" PRIx64 "-%" PRIx64 "-%" PRIx64 "\"",
                  static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(status.st_mtim.tv_nsec),
                  static_cast<uint64_t>(status.st_size), static_cast<uint64_t>(status.st_ino));
    return tag;
}
} // namespace

ReleaseRequestHandler::ReleaseRequestHandler(ServerContext& context) : context(context) {}

Reply ReleaseRequestHandler::Handle(const Request& request, const std::string& client) const
{
    try
    {
        Reply reply = Dispatch(request, client);
        if (request.method() == http::verb::head)
            reply.withoutBody = true;
        return reply;
    }
    catch (const std::exception& e)
    {
        const std::string target(request.target().substr(0, kMaxTarget));
        std::cerr << "resources-server: " << target << ": " << e.what() << std::endl;
        return Reply::Error(500, "internal error");
    }
}

Reply ReleaseRequestHandler::Dispatch(const Request& request, const std::string& client) const
{
    const std::string target(request.target());
    if (target.size() > kMaxTarget)
        return Reply::Error(414, "request target too long");
    if (request.method() != http::verb::get && request.method() != http::verb::head)
    {
        Reply reply = Reply::Error(405, "method not allowed");
        reply.Set("Allow", "GET, HEAD");
        return reply;
    }
    // The status page has a user of its own, and no page at all without one.
    const std::string origin = OriginForm(target);
    const std::string page = origin.substr(0, origin.find_first_of("?#"));
    if (page == StatusPage::kPath || page == StatusPage::kJsonPath)
        return StatusPage(context).Answer(page == StatusPage::kJsonPath, Field(request, http::field::authorization));
    if (context.credentials && !context.credentials->Accepts(Field(request, http::field::authorization)))
    {
        Reply reply = Reply::Error(401, "authentication required");
        reply.Set("WWW-Authenticate", "Basic realm=\"releases\", charset=\"UTF-8\"");
        return reply;
    }
    std::vector<std::string> segments;
    if (!RequestPath::Split(OriginForm(target), segments))
        return Reply::Error(400, "malformed request path");
    if (segments.size() == 2 && segments[0] == "api" && segments[1] == "report")
        return TakeReport(origin, request, client);
    if (segments.size() >= 2 && segments[0] == "api" && segments[1] == "resources")
        return AnswerResources(segments, request);
    if (!segments.empty() && segments[0] == "installers")
        return ServeInstaller(segments, request);
    return Reply::Error(404, "not found");
}

Reply ReleaseRequestHandler::AnswerResources(const std::vector<std::string>& segments, const Request& request) const
{
    // api/resources/TYPE/IDS/PLATFORM/latest
    std::vector<std::string> ids;
    if (segments.size() != 6 || !IsSafeName(segments[2]) || !SplitIds(segments[3], ids))
        return Reply::Error(400, "expected /api/resources/TYPE/ID[;ID...]/PLATFORM/latest");
    if (segments[4] != "windows")
        return Reply::Error(404, "unknown platform");
    if (segments[5] != "latest")
        return Reply::Error(404, "only the latest release is served");

    // An answer is made afresh for each request: Range and the conditional
    // headers do not apply to it, and it is always sent whole.
    const auto affinity = request.find(kAffinityHeaderName);
    // A bucket given twice is no bucket: never the partial release on a guess.
    std::optional<int> bucket;
    if (request.count(kBucketHeaderName) == 1)
        bucket = RolloutChoice::ParseBucket(std::string(request.find(kBucketHeaderName)->value()));
    ResourcesQuery query(context);
    Reply reply;
    reply.body = query.Answer(segments[2], ids,
                              affinity == request.end() ? std::string() : std::string(affinity->value()), bucket);
    reply.Set("Content-Type", "application/json");
    // Both headers choose the answer: a cache that ignores no-store must still not mix them.
    reply.Set("Cache-Control", "no-store");
    reply.Set("Vary", std::string(kAffinityHeaderName) + ", " + kBucketHeaderName);
    return reply;
}

Reply ReleaseRequestHandler::TakeReport(const std::string& target, const Request& request,
                                        const std::string& client) const
{
    // Whatever it carried, the answer is the same empty one, as from a
    // static server in front of an export.
    if (std::optional<InstallReport> report = InstallReport::FromTarget(target); report && context.reportQueue)
    {
        report->source = context.reportSource.Of(client, ForwardedFor(request));
        context.reportQueue->Push(*report, Poco::Timestamp());
    }
    Reply reply;
    reply.status = 204;
    reply.Set("Cache-Control", "no-store");
    return reply;
}

Reply ReleaseRequestHandler::ServeInstaller(const std::vector<std::string>& segments, const Request& request) const
{
    const std::vector<std::string> rest(segments.begin() + 1, segments.end());
    const std::optional<boost::filesystem::path> path = context.folder.ResolveInstaller(rest);
    if (!path)
        return Reply::Error(404, "not found");
    const int descriptor = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return Reply::Error(404, "not found");
    auto file = std::make_shared<Reply::File>(descriptor);
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return Reply::Error(404, "not found");
    const auto size = static_cast<uint64_t>(status.st_size);

    const Preconditions validators(EntityTag(status), status.st_mtim.tv_sec);
    const Preconditions::Request conditions{
        Field(request, http::field::if_match), Field(request, http::field::if_none_match),
        Field(request, http::field::if_modified_since), Field(request, http::field::if_unmodified_since),
        Field(request, http::field::if_range)};
    const auto describe = [&](Reply& reply) {
        reply.Set("ETag", validators.ETag());
        reply.Set("Last-Modified", validators.LastModified());
        reply.Set("Accept-Ranges", "bytes");
    };
    switch (validators.Evaluate(conditions))
    {
    case Preconditions::Outcome::PreconditionFailed:
        return Reply::Error(412, "precondition failed");
    case Preconditions::Outcome::NotModified:
    {
        Reply reply;
        reply.status = 304;
        reply.withoutBody = true;
        describe(reply);
        return reply;
    }
    case Preconditions::Outcome::Proceed:
        break;
    }

    // Ranges are defined for GET alone; If-Range that names another version
    // of the file asks for all of it.
    ByteRange range;
    if (request.method() == http::verb::get && validators.RangeApplies(conditions))
        range = ByteRange::Parse(Field(request, http::field::range), size);
    if (range.kind == ByteRange::Kind::Unsatisfiable)
    {
        Reply reply = Reply::Error(416, "range not satisfiable");
        reply.Set("Content-Range", "bytes */" + std::to_string(size));
        describe(reply);
        return reply;
    }
    Reply reply;
    describe(reply);
    reply.Set("Content-Type", "application/octet-stream");
    reply.file = file;
    reply.length = size;
    if (range.kind == ByteRange::Kind::Part)
    {
        reply.status = 206;
        reply.offset = range.first;
        reply.length = range.last - range.first + 1;
        reply.Set("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                       std::to_string(size));
    }
    return reply;
}
} // namespace Korvane::Releases
