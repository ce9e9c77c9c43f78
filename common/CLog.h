#pragma once

#include "common/CSingleton.h"
#include "common/LogSink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

enum LogLevel : int
{
    LOG_DEBUG = 0,
    LOG_INFO = 1,
    LOG_NOTICE = 2,
    LOG_WARNING = 3,
    LOG_ERROR = 4,
    LOG_EXCEPT = 5,
    LOG_ASSERT = 6,
};

const char* LogLevelName(int level);

// The process-wide log. Both outputs start switched off; then every log call
// ends in one check of two flags and builds no text.
class CLog : public CSingleton<CLog>
{
public:
    CLog();
    ~CLog() override = default;

    bool isEnabled(const std::string& channel, int level);
    std::string format(const std::string& channel, int level, const std::string& message) const;

    // A call with one std::string message picks this overload rather than the
    // variadic one, so it checks isEnabled itself.
    void log(const std::string& channel, int level, const std::string& message)
    {
        if (isEnabled(channel, level))
            write(channel, level, message);
    }

    template <typename First, typename... Rest>
    void log(const std::string& channel, int level, const First& first, const Rest&... rest)
    {
        if (!isEnabled(channel, level))
            return;
        std::ostringstream text;
        text << first;
        ((text << rest), ...);
        write(channel, level, text.str());
    }

    // Developer switches; the updater itself never calls these.
    void SetConsoleOutput(bool on) { consoleOutput.store(on); }
    void SetSinkOutput(bool on) { sinkOutput.store(on); }
    void SetSink(LogSink* newSink);
    void SetLevelThreshold(const std::string& channel, int level);
    std::map<std::string, int> LevelThresholds() const;

protected:
    // Origin of the elapsed time in each line; tests move it to check wide values.
    std::chrono::system_clock::time_point startTime;

private:
    // Formats one message that passed isEnabled and hands it to the outputs.
    void write(const std::string& channel, int level, const std::string& message);

    mutable std::mutex guard;
    std::condition_variable sinkIdle;
    int sinkCalls = 0; // sink calls under way, guarded
    LogSink* sink = nullptr;
    std::map<std::string, int> levelThresholds;
    std::atomic<bool> consoleOutput{false};
    std::atomic<bool> sinkOutput{false};
};
