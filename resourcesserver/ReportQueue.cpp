#include "resourcesserver/ReportQueue.h"

#include <iostream>
#include <vector>

namespace Korvane::Releases
{
ReportQueue::ReportQueue(ReportIntake& intake) : intake(intake), writer([this] { Run(); }) {}

ReportQueue::~ReportQueue()
{
    {
        const std::lock_guard<std::mutex> lock(guard);
        stopping = true;
    }
    changed.notify_all();
    writer.join();
}

void ReportQueue::Push(const InstallReport& report, const Poco::Timestamp& at)
{
    {
        const std::lock_guard<std::mutex> lock(guard);
        if (queued.size() >= kMaxQueued)
        {
            ++dropped;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastDropLogged > std::chrono::minutes(1))
            {
                lastDropLogged = now;
                std::cerr << "resources-server: install reports arrive faster than they are recorded; " << dropped
                          << " dropped so far" << std::endl;
            }
            return;
        }
        queued.emplace_back(report, at);
        ++pushed;
        // The writer only sleeps on an empty queue: waking it once is enough.
        if (queued.size() > 1)
            return;
    }
    changed.notify_all();
}

void ReportQueue::Flush(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(guard);
    const uint64_t target = pushed;
    changed.wait_for(lock, timeout, [&] { return recorded >= target; });
}

void ReportQueue::Run()
{
    std::unique_lock<std::mutex> lock(guard);
    for (;;)
    {
        changed.wait(lock, [this] { return stopping || !queued.empty(); });
        if (queued.empty())
            return; // stopping, and nothing left
        std::vector<std::pair<InstallReport, Poco::Timestamp>> batch;
        while (!queued.empty() && batch.size() < kBatch)
        {
            batch.push_back(std::move(queued.front()));
            queued.pop_front();
        }
        lock.unlock();
        try
        {
            intake.TakeAll(batch);
        }
        catch (const std::exception& e)
        {
            std::cerr << "resources-server: " << batch.size() << " install reports not recorded: " << e.what()
                      << std::endl;
        }
        lock.lock();
        recorded += batch.size();
        changed.notify_all();
    }
}
} // namespace Korvane::Releases
