#pragma once

#include <string>

// Receives every finished log line (UTF-8, ending with a line feed).
// Called on the logging thread, so an implementation must be thread-safe.
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void Write(const std::string& line) = 0;
};
