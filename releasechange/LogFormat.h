#pragma once

#include "releasechange/LogRequest.h"

#include <memory>
#include <optional>
#include <string>

namespace Korvane::Releases
{
// A format of access log lines, read one line at a time ("--log-format").
class LogFormat
{
public:
    static constexpr const char* kDefault = "combined";
    // The names --log-format takes, for messages.
    static constexpr const char* kNames = "combined, cloudfront, json";

    // fields: the JSON lines' field mapping (--log-fields), empty for the
    // defaults; only the json format takes one.
    // Throws std::invalid_argument for an unknown name or a bad mapping.
    static std::unique_ptr<LogFormat> Make(const std::string& name, const std::string& fields);

    virtual ~LogFormat() = default;
    // What messages call it, e.g. "nginx combined".
    virtual std::string Description() const = 0;
    // Called before each log file: what one file's header said is forgotten.
    virtual void StartFile() {}
    // Whether the line is one of the format's header or comment lines (it is
    // taken in: a header may say which fields follow).
    virtual bool TakeHeader(const std::string& line) = 0;
    // The request a line records, or nothing when the line is not one of this format.
    virtual std::optional<LogRequest> Parse(const std::string& line) const = 0;

protected:
    // Whether text has the shape: '9' a digit, 'a' a letter, '+' a sign,
    // anything else itself. The time parser takes too much on its own.
    static bool HasShape(const std::string& text, const std::string& shape);
};
} // namespace Korvane::Releases
