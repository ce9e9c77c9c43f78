#pragma once

#include "resourcesserver/AccessLog.h"
#include "resourcesserver/ReleaseRequestHandler.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Korvane::Releases
{
// What every connection takes from the server: the handler, the log, its
// deadlines and the count of open connections it leaves when it ends.
struct ConnectionShared
{
    const ReleaseRequestHandler& handler;
    AccessLog& accessLog;
    std::chrono::milliseconds headDeadline;  // the whole request head (and TLS handshake)
    std::chrono::milliseconds idleDeadline;  // between requests on a kept-alive connection
    std::chrono::milliseconds writeDeadline; // each block of an answer
    std::atomic<std::size_t>& open;
    uint64_t rateLimit = 0; // bytes a second of each file body; 0: as fast as the client reads
};
} // namespace Korvane::Releases
