#include "common/CLog.h"

#include "common/platform/ThreadId.h"

#include <iomanip>
#include <iostream>

namespace
{
constexpr int defaultThreshold = LOG_WARNING;
const char* const separator = " | ";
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
    std::lock_guard<std::mutex> lock(guard);
    if (consoleOutput.load(std::memory_order_relaxed))
    {
        std::cout << line;
        std::cout.flush();
    }
    if (sink)
        sink->Write(line);
}

void CLog::SetSink(LogSink* newSink)
{
    std::lock_guard<std::mutex> lock(guard);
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
