#include "common/CLog.h"

#include "common/platform/ThreadId.h"

#include <iomanip>
#include <iostream>

namespace
{
constexpr int defaultThreshold = LOG_WARNING;
const char* const separator = " | ";

// Set while this thread is inside a sink: what the sink logs itself goes to
// the console only, never back into the sink.
thread_local bool inSink = false;
}

const char* LogLevelName(int level)
{
    static const char* const names[] = {"debug", "info", "notice", "warning", "error", "except", "assert"};
    if (level < 0 || level > 6)
        return "?";
    return names[level];
}

CLog::CLog()
{
    // A GUI process may start with a broken standard output.
    std::cout.clear();
    startTime = std::chrono::system_clock::now();
}

bool CLog::isEnabled(const std::string& channel, int level)
{
    if (!consoleOutput.load(std::memory_order_relaxed) && !sinkOutput.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(guard);
    auto found = levelThresholds.find(channel);
    if (found == levelThresholds.end())
        found = levelThresholds.emplace(channel, defaultThreshold).first;
    return level >= found->second;
}

std::string CLog::format(const std::string& channel, int level, const std::string& message) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now() - startTime);
    std::ostringstream line;
    line << std::left << "[LOG] " << std::setw(6) << elapsed.count() << separator << std::setw(5)
         << Korvane::Platform::CurrentThreadId() << separator << std::setw(15) << channel << separator
         << std::setw(6) << LogLevelName(level) << separator << message << '\n';
    return line.str();
}

void CLog::write(const std::string& channel, int level, const std::string& message)
{
    const std::string line = format(channel, level, message);
    LogSink* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(guard);
        if (consoleOutput.load(std::memory_order_relaxed))
        {
            std::cout << line;
            std::cout.flush();
        }
        if (sink && !inSink)
        {
            target = sink;
            ++sinkCalls;
        }
    }
    if (!target)
        return;

    // Called without the lock, so that a sink may log; SetSink waits for
    // these calls, so that a sink is never called once it has been replaced.
    struct SinkCall
    {
        CLog& log;
        explicit SinkCall(CLog& log) : log(log) { inSink = true; }
        ~SinkCall()
        {
            inSink = false;
            std::lock_guard<std::mutex> lock(log.guard);
            if (--log.sinkCalls == 0)
                log.sinkIdle.notify_all();
        }
    } call(*this);
    target->Write(line);
}

void CLog::SetSink(LogSink* newSink)
{
    std::unique_lock<std::mutex> lock(guard);
    // From inside a sink the wait could never end.
    if (!inSink)
        sinkIdle.wait(lock, [this] { return sinkCalls == 0; });
    sink = newSink;
}

void CLog::SetLevelThreshold(const std::string& channel, int level)
{
    std::lock_guard<std::mutex> lock(guard);
    levelThresholds[channel] = level;
}

std::map<std::string, int> CLog::LevelThresholds() const
{
    std::lock_guard<std::mutex> lock(guard);
    return levelThresholds;
}
