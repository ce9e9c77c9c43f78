#pragma once

#include "releasechange/LogFormat.h"

namespace Korvane::Releases
{
// One JSON object per line, as CDNs push their request logs. Which member
// holds what is a mapping (--log-fields); the defaults are Cloudflare
// Logpush's names for HTTP requests. A name may reach into nested objects
// ("httpRequest.remoteIp"). The time is an RFC 3339 / ISO 8601 text or a
// Unix time in seconds, milliseconds, microseconds or nanoseconds (told
// apart by size); the target may be a whole URL, whose path and query count.
class JsonLinesLogFormat : public LogFormat
{
public:
    struct Fields
    {
        std::string address = "ClientIP";
        std::string time = "EdgeStartTimestamp";
        std::string method = "ClientRequestMethod";
        std::string target = "ClientRequestURI"; // path, or path and query
        std::string query;                        // empty: the target holds the query
        std::string status = "EdgeResponseStatus";

        // "address=NAME,time=NAME,...": the names given replace the defaults.
        // Throws std::invalid_argument for an unknown key or an empty name
        // (only query may be empty).
        static Fields FromText(const std::string& text);
    };

    explicit JsonLinesLogFormat(Fields fields);
    std::string Description() const override;
    bool TakeHeader(const std::string&) override { return false; }
    std::optional<LogRequest> Parse(const std::string& line) const override;

private:
    Fields fields;
};
} // namespace Korvane::Releases
