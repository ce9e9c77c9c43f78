#pragma once

#include <ctime>
#include <string>

namespace Korvane::Releases
{
// The validators of one installer file and the conditional request headers
// checked against them, in the order HTTP gives them precedence.
class Preconditions
{
public:
    enum class Outcome
    {
        Proceed,
        NotModified,        // 304
        PreconditionFailed, // 412
    };

    // The request's conditional headers; empty when absent.
    struct Request
    {
        std::string ifMatch;
        std::string ifNoneMatch;
        std::string ifModifiedSince;
        std::string ifUnmodifiedSince;
        std::string ifRange;
    };

    // etag: a strong tag with its quotes; modified: the file's time.
    Preconditions(std::string etag, std::time_t modified);

    const std::string& ETag() const { return etag; }
    std::string LastModified() const;

    // For GET and HEAD, the only methods that reach a file.
    Outcome Evaluate(const Request& request) const;
    // Whether a Range header is to be honoured: true without If-Range, or
    // when If-Range names this very representation.
    bool RangeApplies(const Request& request) const;

    static std::string HttpDate(std::time_t time);
    // An IMF-fixdate or one of the two obsolete forms; false otherwise.
    static bool ParseHttpDate(const std::string& text, std::time_t& time);

private:
    bool ListMatches(const std::string& list, bool weakComparison) const;

    std::string etag;
    std::time_t modified;
};
} // namespace Korvane::Releases
