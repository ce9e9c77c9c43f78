#pragma once

#include <fstream>
#include <mutex>
#include <ostream>
#include <string>

namespace Korvane::Releases
{
// One line per request: time, client, method, target, status, body bytes and
// duration. Never the request's headers, so no credentials reach it.
class AccessLog
{
public:
    // Empty path: standard output.
    explicit AccessLog(const std::string& path);

    bool IsOpen() const { return out->good(); }
    void Write(const std::string& client, const std::string& method, const std::string& target, int status,
               uint64_t bytes, long milliseconds);

private:
    std::mutex guard;
    std::ofstream file;
    std::ostream* out;
};
} // namespace Korvane::Releases
