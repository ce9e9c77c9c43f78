#pragma once

#include "releasechange/ReportIntake.h"

#include <Poco/Timestamp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace Korvane::Releases
{
// Takes install reports off the I/O threads: they are queued as they arrive
// and a writer thread of its own records them many to a transaction, so
// that /api answers never wait for the database. The queue is bounded: past
// kMaxQueued waiting reports, more are dropped (and said so once a minute).
class ReportQueue
{
public:
    static constexpr std::size_t kMaxQueued = 100000;
    static constexpr std::size_t kBatch = 2000;

    explicit ReportQueue(ReportIntake& intake);
    // Records what is still queued, then stops the writer.
    ~ReportQueue();
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    // Never blocks on the database.
    void Push(const InstallReport& report, const Poco::Timestamp& at);
    // Waits until every report pushed before the call is recorded (and any
    // halt it called for written), at most timeout.
    void Flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void Run();

    ReportIntake& intake;
    std::mutex guard;
    std::condition_variable changed;
    std::deque<std::pair<InstallReport, Poco::Timestamp>> queued;
    uint64_t pushed = 0;
    uint64_t recorded = 0;
    uint64_t dropped = 0;
    std::chrono::steady_clock::time_point lastDropLogged;
    bool stopping = false;
    std::thread writer; // last: starts once the rest is there
};
} // namespace Korvane::Releases
