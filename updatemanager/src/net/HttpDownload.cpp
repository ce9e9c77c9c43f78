#include "updatemanager/src/net/HttpDownload.h"

#include "common/CLog.h"
#include "common/platform/SystemProxy.h"
#include "updatemanager/src/net/GuardedSession.h"
#include "updatemanager/src/net/RedirectRule.h"
#include "updatemanager/src/net/SessionBodyBuffer.h"
#include "updatemanager/src/net/UserAgent.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

namespace Korvane::UpdateManager
{
namespace
{
const char* const Channel = "web";

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// Percent-encodes every byte outside printable ASCII and every character of
// alwaysEncoded; all other bytes pass unchanged.
std::string Encode(const std::string& text, const std::string& alwaysEncoded)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c) || (c > 0x20 && c < 0x7F && alwaysEncoded.find(ch) == std::string::npos))
        {
            encoded += ch;
            continue;
        }
        encoded += '%';
        encoded += hex[c >> 4];
        encoded += hex[c & 0x0F];
    }
    return encoded;
}

// Extension of the last non-empty path segment, dot included.
std::string ExtensionOfPath(const std::string& path)
{
    std::string last;
    std::size_t from = 0;
    while (from <= path.size())
    {
        std::size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        if (to > from)
            last = path.substr(from, to - from);
        from = to + 1;
    }
    const std::size_t dot = last.rfind('.');
    if (dot == std::string::npos || last == "." || last == "..")
        return std::string();
    return last.substr(dot);
}

// Extension of the "filename=" piece of a Content-Disposition value, or empty.
std::string ExtensionOfDisposition(const std::string& value)
{
    static const std::string key = "filename=";
    std::size_t from = 0;
    while (from <= value.size())
    {
        std::size_t to = value.find_first_of("; ", from);
        if (to == std::string::npos)
            to = value.size();
        const std::string piece = value.substr(from, to - from);
        if (piece.compare(0, key.size(), key) == 0)
        {
            std::string name = piece.substr(key.size());
            const std::size_t first = name.find_first_not_of('"');
            const std::size_t last = name.find_last_not_of('"');
            name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
            const std::size_t dot = name.rfind('.');
            return dot == std::string::npos ? std::string() : name.substr(dot);
        }
        from = to + 1;
    }
    return std::string();
}

bool IsPort(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An address whose host part [start, end) holds no "@": a ":" there that no
// port follows may begin a password holding "/", "?" or "#", which the URI
// parser rejects but a log line would show; it is hidden up to the last "@".
std::string RedactedUnparsable(const std::string& url, std::size_t start, std::size_t end)
{
    const std::size_t bracket = url.find(']', start); // an IPv6 host's colons are no separators
    const std::size_t colon = url.find(':', bracket < end ? bracket : start);
    if (colon == std::string::npos || colon >= end || IsPort(url.substr(colon + 1, end - colon - 1)))
        return url;
    const std::size_t at = url.rfind('@');
    if (at == std::string::npos || at < end)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// The status code as the server sent it. POCO's getStatus() returns an enum
// that cannot hold every three-digit code (512 to 999), so the code is read
// back from the status line as POCO writes it.
int StatusCodeOf(const Poco::Net::HTTPResponse& response)
{
    std::ostringstream head;
    response.write(head);
    const std::string line = head.str();
    const std::size_t space = line.find(' ');
    int code = 0;
    if (space != std::string::npos)
        std::from_chars(line.data() + space + 1, line.data() + line.size(), code);
    return code;
}

std::string MessageOf(const std::exception& e)
{
    const auto* poco = dynamic_cast<const Poco::Exception*>(&e);
    return poco != nullptr ? poco->displayText() : std::string(e.what());
}

// The proxy the system names for scheme://host:port; an empty host for none.
Platform::SystemProxy ProxyFor(const std::string& scheme, const std::string& host, Poco::UInt16 port)
{
    Platform::SystemProxy proxy;
    std::string problem;
    switch (Platform::LookUpSystemProxy(scheme, host, port, proxy, problem))
    {
    case Platform::ProxyLookup::Direct:
        return {};
    case Platform::ProxyLookup::Unusable:
        // Going round a proxy the user asked for is no fallback.
        throw Poco::InvalidArgumentException(problem);
    case Platform::ProxyLookup::Proxy:
        break;
    }
    return proxy;
}
}

// The placeholder session (no host, port 0) matches no URL, so the first
// request always makes a real one.
HttpDownload::HttpDownload() : session(std::make_unique<Poco::Net::HTTPClientSession>("", 0)) {}

HttpDownload::~HttpDownload() = default;

void HttpDownload::setOffset(int64_t newOffset)
{
    offset.store(newOffset);
}

void HttpDownload::setTimeout(std::chrono::milliseconds newTimeout)
{
    timeout = newTimeout;
    guard->setReceiveTimeout(timeout);
    // The next request connects afresh, with the new time-out.
    session = std::make_unique<Poco::Net::HTTPClientSession>("", 0);
}

std::string HttpDownload::RedactedUrl(const std::string& url)
{
    std::size_t start = 0;
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos && scheme < url.find_first_of("/?#"))
        start = scheme + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = url.size();
    const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start || at >= end)
        return RedactedUnparsable(url, start, end);
    const std::size_t colon = url.find(':', start);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string HttpDownload::RequestTarget(const std::string& path, const std::string& rawQuery)
{
    static const std::string illegal = "<>{}|\\\"^`";
    std::string target = Encode(path, "%" + illegal + "?#;,");
    if (target.empty() || target[0] != '/')
        target.insert(0, "/");
    if (!rawQuery.empty())
        target += "?" + Encode(rawQuery, illegal + ";,");
    return target;
}

void HttpDownload::closeSocket()
{
    try
    {
        session->socket().close();
    }
    catch (...)
    {
        // Already closed or never connected: nothing to release.
    }
}

void HttpDownload::updateProgress()
{
    const int64_t length = contentLength.load();
    // In double: a server's Content-Length plus the offset may exceed 64 bits.
    const double total = static_cast<double>(offset.load()) + static_cast<double>(length);
    // Without a length there is nothing to measure against until the end.
    progress.store(length >= 0 && total > 0 ? static_cast<double>(received.load()) / total : 0.0);
}

void HttpDownload::request(const std::string& url, const Headers& headers)
{
    const bool secure = boost::algorithm::istarts_with(url, "https://");
    std::string address = secure || boost::algorithm::istarts_with(url, "http://") ? url : "http://" + url;
    const Poco::URI first(address); // a rejected address lets its exception out
    finalUrl = address;
    extension.clear();
    std::vector<std::string> visited{first.toString()};
    for (int redirects = 0;; ++redirects)
    {
        const Poco::URI current(address);
        const std::string location = exchange(current, redirects == 0 ? url : address, headers);
        if (location.empty())
            return;

        std::string refusal;
        const std::string next = RedirectRule::Target(first, current, location, refusal);
        if (refusal.empty() && std::find(visited.begin(), visited.end(), next) != visited.end())
            refusal = "it loops back to an address already asked";
        if (refusal.empty() && redirects == MaxRedirects)
            refusal = "more than " + std::to_string(MaxRedirects) + " redirects in a row";
        if (!refusal.empty())
        {
            CLog::Instance()->log(Channel, LOG_ERROR, "Redirect from ", RedactedUrl(address), " to ",
                                  RedactedUrl(location), " not followed: ", refusal);
            status = HttpDownloadStatus::Failed;
            return;
        }
        CLog::Instance()->log(Channel, LOG_INFO, "Redirect ", redirects + 1, " (", responseCode, ") from ",
                              RedactedUrl(address), " to ", RedactedUrl(next));
        visited.push_back(next);
        address = next;
        finalUrl = address;
    }
}

std::string HttpDownload::exchange(const Poco::URI& uri, const std::string& shownUrl, const Headers& headers)
{
    status = HttpDownloadStatus::None;
    progress.store(0.0);
    bytesRead = 0;
    writePosition = -2;
    // The previous answer, and its stream, end with the next exchange.
    accepted = false;
    responseCode = 0;
    responseStream = nullptr;

    const bool secure = uri.getScheme() == "https";
    const Poco::UInt16 port = uri.getPort();
    // A redirect to a name without extension keeps the one of the address before.
    const std::string pathExtension = ExtensionOfPath(uri.getPath());
    if (!pathExtension.empty())
        extension = pathExtension;

    try
    {
        // Plain http goes to the proxy as an absolute request; https through
        // a CONNECT tunnel, the certificate still checked against the host.
        const Platform::SystemProxy proxy = ProxyFor(uri.getScheme(), uri.getHost(), port);
        const bool sessionSecure = dynamic_cast<Poco::Net::HTTPSClientSession*>(session.get()) != nullptr;
        if (sessionSecure != secure || session->getHost() != uri.getHost() || session->getPort() != port ||
            session->getProxyHost() != proxy.host || (!proxy.host.empty() && session->getProxyPort() != proxy.port))
        {
            // Made before the old one goes, so that a failure leaves a session in place.
            std::unique_ptr<Poco::Net::HTTPClientSession> replacement =
                MakeGuardedSession(secure, uri.getHost(), port, guard);
            replacement->setTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()));
            if (!proxy.host.empty())
            {
                CLog::Instance()->log(Channel, LOG_INFO, "Through the proxy ", proxy.host, ":", proxy.port);
                replacement->setProxy(proxy.host, proxy.port);
                replacement->setProxyCredentials(proxy.user, proxy.password);
            }
            session = std::move(replacement);
        }

        const std::string target = RequestTarget(uri.getPath(), uri.getRawQuery());
        CLog::Instance()->log(Channel, LOG_INFO, "Request URI: ", target);

        Poco::Net::HTTPRequest httpRequest(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        if (!uri.getUserInfo().empty())
        {
            // Split before decoding: an encoded ":" belongs to the password.
            const std::string& userInfo = uri.getUserInfo();
            const std::size_t colon = userInfo.find(':');
            std::string user;
            std::string password;
            Poco::URI::decode(userInfo.substr(0, colon), user);
            if (colon != std::string::npos)
                Poco::URI::decode(userInfo.substr(colon + 1), password);
            Poco::Net::HTTPBasicCredentials(user, password).authenticate(httpRequest);
            CLog::Instance()->log(Channel, LOG_DEBUG, "Authenticate with ", user);
        }
        httpRequest.set("User-Agent", UserAgent::Text());
        for (const auto& [name, value] : headers)
            httpRequest.set(name, value);
        if (offset.load() > 0)
            httpRequest.set("Range", "bytes=" + std::to_string(offset.load()) + "-");

        session->sendRequest(httpRequest);
        Poco::Net::HTTPResponse response;
        std::istream& stream = session->receiveResponse(response);
        if (stream.fail() || stream.bad())
        {
            accepted = false;
            closeSocket();
            status = HttpDownloadStatus::ConnectionFailed;
            CLog::Instance()->log(Channel, LOG_ERROR, "Connection failed.");
            return {};
        }
        responseStream = &stream;
        const int code = StatusCodeOf(response);
        if (RedirectRule::IsRedirect(code) && response.has("Location") && !response.get("Location").empty())
        {
            // Its body is of no interest; keep-alive is off, so the connection goes.
            responseCode = code;
            responseStream = nullptr;
            closeSocket();
            return response.get("Location");
        }
        if (dynamic_cast<Poco::Net::HTTPFixedLengthInputStream*>(&stream) != nullptr && code >= 200 &&
            code != Poco::Net::HTTPResponse::HTTP_NO_CONTENT &&
            code != Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED)
        {
            if (!bodyBuffer)
                bodyBuffer = std::make_unique<SessionBodyBuffer>();
            bodyBuffer->start(*session, response.getContentLength64());
            bodyStream.rdbuf(bodyBuffer.get());
            responseStream = &bodyStream;
        }

        if (CLog::Instance()->isEnabled(Channel, LOG_DEBUG))
        {
            std::ostringstream head;
            response.write(head);
            CLog::Instance()->log(Channel, LOG_DEBUG, "Response Header: ", head.str());
        }

        contentLength.store(response.getContentLength64());
        responseCode = code;
        accepted = code == 200 || code == 201 || code == 202 || code == 206;
        if (code == Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE)
            checkRangeNotSatisfiable(response.get("Content-Range"));
        if (!accepted)
            readRefusedBody(target);

        if (response.has("Content-Disposition"))
        {
            const std::string named = ExtensionOfDisposition(response.get("Content-Disposition"));
            if (!named.empty())
                extension = named;
        }
        updateProgress();
    }
    catch (const std::exception& e)
    {
        CLog::Instance()->log(Channel, LOG_ERROR, "Error connecting to ", RedactedUrl(shownUrl), ": ", MessageOf(e));
        accepted = false;
        responseStream = nullptr;
        closeSocket();
        status = HttpDownloadStatus::ConnectionFailed;
    }
    return {};
}

// A 416 to a resumed request proves completion when the resource ends where
// the offset begins.
void HttpDownload::checkRangeNotSatisfiable(const std::string& contentRange)
{
    const std::size_t slash = contentRange.rfind('/');
    if (contentRange.empty() || slash == std::string::npos)
        return;
    const std::string lengthText = contentRange.substr(slash + 1);
    uint64_t fullLength = 0;
    const char* first = lengthText.data();
    const char* last = first + lengthText.size();
    const auto [end, error] = std::from_chars(first, last, fullLength);
    if (error != std::errc() || end != last || first == last ||
        fullLength > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    {
        CLog::Instance()->log(Channel, LOG_ERROR, "Bad response header: Content-Range: ", contentRange);
        status = HttpDownloadStatus::Failed;
        return;
    }
    contentLength.store(static_cast<int64_t>(fullLength) - offset.load());
    accepted = contentLength.load() == 0;
}

void HttpDownload::readRefusedBody(const std::string& target)
{
    std::ostringstream body;
    while (body.tellp() < static_cast<std::streamoff>(MaxRefusedBodyShown) && hasMore())
        readChunk(body);
    if (responseStream != nullptr)
    {
        // An error page is a few kilobytes; the rest is not worth the wait.
        responseStream = nullptr;
        closeSocket();
    }
    status = HttpDownloadStatus::Failed;
    CLog::Instance()->log(Channel, LOG_ERROR, "Request ", target, " failed,\n  response:\n",
                          body.str().substr(0, MaxRefusedBodyShown));
}

void HttpDownload::finishBrokenBody()
{
    responseStream = nullptr;
    closeSocket();
    const int64_t length = contentLength.load();
    const int64_t written = received.load();
    const int64_t start = offset.load();
    // Without an announced length there is no "all bytes written"; compared
    // as written - offset, as offset + length may overflow.
    status = length >= 0 && written >= start && written - start >= length ? HttpDownloadStatus::Failed
                                                                           : HttpDownloadStatus::Interrupted;
}

bool HttpDownload::hasMore()
{
    if (responseStream == nullptr)
        return false;
    const int64_t length = contentLength.load();
    if (length >= 0 && bytesRead >= length)
    {
        status = HttpDownloadStatus::Complete;
        responseStream = nullptr;
        return false;
    }
    // Look ahead, so that an end is seen here and never as an empty chunk.
    if (responseStream->good())
        responseStream->peek();
    if (responseStream->eof() && !responseStream->bad())
    {
        // POCO reports a connection closed before the announced length as a
        // plain end of stream.
        if (length >= 0)
        {
            finishBrokenBody();
            return false;
        }
        status = HttpDownloadStatus::Complete;
        responseStream = nullptr;
        progress.store(1.0);
        return false;
    }
    if (responseStream->good())
        return true;
    finishBrokenBody();
    return false;
}

// A chunk of a body read in large blocks is handed on from the block itself;
// only a chunk that straddles two receives is put together in the chunk
// buffer. An end or a failed receive shows in the stream's state as after a
// read of the stream.
std::streamsize HttpDownload::takeBodyChunk(const char*& data)
{
    std::size_t filled = 0;
    try
    {
        while (filled < ChunkSize)
        {
            const auto [taken, size] = bodyBuffer->take(ChunkSize - filled);
            if (size == 0)
            {
                bodyStream.setstate(std::ios::eofbit | std::ios::failbit);
                break;
            }
            if (size == ChunkSize)
            {
                data = taken;
                return static_cast<std::streamsize>(size);
            }
            std::memcpy(buffer.data() + filled, taken, size);
            filled += size;
        }
    }
    catch (...)
    {
        bodyStream.setstate(std::ios::badbit);
    }
    data = buffer.data();
    return static_cast<std::streamsize>(filled);
}

int64_t HttpDownload::readChunk(std::ostream& out)
{
    if (responseStream == nullptr)
        return 0;
    const char* data = buffer.data();
    std::streamsize n = 0;
    if (responseStream == &bodyStream)
        n = takeBodyChunk(data);
    else
    {
        responseStream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        n = responseStream->gcount();
    }
    if (n > 0)
    {
        // One position query per request, not one per chunk.
        if (writePosition == -2)
            writePosition = static_cast<int64_t>(out.tellp());
        out.write(data, n);
        writePosition = out && writePosition >= 0 ? writePosition + n : -1;
        received.store(writePosition);
        updateProgress();
        bytesRead += n;
    }
    if (responseStream->bad())
        closeSocket();
    return n;
}
}
