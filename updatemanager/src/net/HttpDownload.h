#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include "updatemanager/src/net/TransferGuard.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace Poco
{
class URI;
namespace Net
{
class HTTPClientSession;
}
}

namespace Korvane::UpdateManager
{
class SessionBodyBuffer;

// Outcome of one HttpDownload request (2 is not used).
enum class HttpDownloadStatus : int
{
    None = 0,
    Complete = 1,
    Failed = 3,
    Interrupted = 4,
    ConnectionFailed = 5,
};

// The one HTTP(S) client: a single GET per request, optionally from a byte
// offset on, with the body handed out in chunks of at most 8192 bytes.
// Calling order: setOffset (optional), request; if getAccepted(), then
// `while (hasMore()) readChunk(out);`, then getStatus().
// One thread at a time drives an instance; progress, received, contentLength
// and offset may be read from other threads while it runs.
class HttpDownload
{
public:
    using Headers = std::map<std::string, std::string>;

    HttpDownload();
    ~HttpDownload();
    HttpDownload(const HttpDownload&) = delete;
    HttpDownload& operator=(const HttpDownload&) = delete;

    // First byte wanted by the next request; 0 asks for the whole resource.
    void setOffset(int64_t newOffset);

    // Any thread: the running request gives up its wait for bytes within a
    // fraction of a second, as if the connection had broken, and so does every
    // later one until clearStop().
    void requestStop() { guard->requestStop(); }
    void clearStop() { guard->clearStop(); }
    bool stopRequested() const { return guard->stopRequested(); }

    // Longest wait for the server at each step (10 s unless changed); the
    // resources request as a whole ends after ResourcesDeadlineSteps of them.
    void setTimeout(std::chrono::milliseconds newTimeout);
    static constexpr int ResourcesDeadlineSteps = 3;

    // Sends the GET and reads the answer head, following up to MaxRedirects
    // redirects (http and https only, never from https to http; the URL's
    // credentials only to its own origin: scheme, host and port; RedirectRule). A URL that
    // Poco::URI rejects lets its exception out; every other failure ends up
    // in getStatus().
    void request(const std::string& url, const Headers& headers);
    static constexpr int MaxRedirects = 5;
    // The address the last request's answer came from, after its redirects
    // (with the credentials sent there): where a resume is best asked for.
    const std::string& getFinalUrl() const { return finalUrl; }
    // True while body is left to read; sets the final status when it turns false.
    bool hasMore();
    // Reads up to 8192 body bytes into out; returns how many, 0 at the end.
    int64_t readChunk(std::ostream& out);

    // The resources request: GET of url, body parsed as JSON into answer.
    // Never throws; false on any failure, with getStatus() telling which kind.
    // Defined in ResourcesRequest.cpp.
    bool GetResources(const std::string& url, const Headers& headers, boost::property_tree::ptree& answer);

    bool getAccepted() const { return accepted; }
    // HTTP status code of the last answer; 0 when none was received.
    int getResponseCode() const { return responseCode; }
    HttpDownloadStatus getStatus() const { return status; }
    int64_t getContentLength() const { return contentLength.load(); }
    int64_t getOffset() const { return offset.load(); }
    int64_t getReceived() const { return received.load(); }
    double getProgress() const { return progress.load(); }
    const std::string& getExtension() const { return extension; }

    // The connection object the next request may reuse (for tests and diagnostics).
    const Poco::Net::HTTPClientSession* currentSession() const { return session.get(); }

    // url with the password of its user information replaced by "***", for logs.
    static std::string RedactedUrl(const std::string& url);
    // The request target sent for a parsed path and raw query (query empty: none).
    static std::string RequestTarget(const std::string& path, const std::string& rawQuery);

    static constexpr std::size_t ChunkSize = 8192;
    // Of a refused answer's body, this much is read and logged.
    static constexpr std::size_t MaxRefusedBodyShown = 64 * 1024;

private:
    // One GET of uri; the Location of a redirect answer, else empty with the
    // answer's outcome in place. shownUrl (redacted) names it in error lines.
    std::string exchange(const Poco::URI& uri, const std::string& shownUrl, const Headers& headers);
    void closeSocket();
    void updateProgress();
    void finishBrokenBody();
    void readRefusedBody(const std::string& target);
    void checkRangeNotSatisfiable(const std::string& contentRange);
    std::streamsize takeBodyChunk(const char*& data);

    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
    std::shared_ptr<TransferGuard> guard = std::make_shared<TransferGuard>();
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    std::istream* responseStream = nullptr;
    // A body of known length is read through these, in large socket reads.
    std::unique_ptr<SessionBodyBuffer> bodyBuffer;
    std::istream bodyStream{nullptr};
    std::array<char, ChunkSize> buffer{};
    // Position of the caller's stream after the last chunk, counted instead of
    // asked for; -2 until the first chunk of a request.
    int64_t writePosition = -2;
    int64_t bytesRead = 0;
    std::atomic<double> progress{0.0};
    std::atomic<int64_t> received{0};
    HttpDownloadStatus status = HttpDownloadStatus::None;
    bool accepted = false;
    int responseCode = 0;
    std::atomic<int64_t> contentLength{0};
    std::atomic<int64_t> offset{0};
    std::string extension;
    std::string finalUrl;
};
}
