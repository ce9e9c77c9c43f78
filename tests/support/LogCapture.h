#pragma once

#include "common/CLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace Korvane::Test
{
// Collects the lines the process-wide log writes while it exists: installs
// itself as the sink, switches the sink output on and lowers the given
// channels to debug; switches the output off and removes itself on the way out.
class LogCapture : public LogSink
{
public:
    struct Entry
    {
        std::string channel;
        std::string level;
        std::string message;
    };

    explicit LogCapture(const std::vector<std::string>& channels = {})
    {
        CLog* log = CLog::Instance();
        for (const std::string& channel : channels)
            log->SetLevelThreshold(channel, LOG_DEBUG);
        log->SetSink(this);
        log->SetSinkOutput(true);
    }

    ~LogCapture() override
    {
        CLog* log = CLog::Instance();
        log->SetSinkOutput(false);
        log->SetSink(nullptr);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void Write(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(guard);
        lines.push_back(line);
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(guard);
        return lines;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(guard);
        lines.clear();
    }

    // The lines split into their fields (padding removed, final line feed dropped).
    std::vector<Entry> Entries() const
    {
        std::vector<Entry> entries;
        for (const std::string& line : Lines())
            entries.push_back(Parse(line));
        return entries;
    }

    // The messages written on one channel, in order.
    std::vector<std::string> Messages(const std::string& channel) const
    {
        std::vector<std::string> messages;
        for (const Entry& entry : Entries())
            if (entry.channel == channel)
                messages.push_back(entry.message);
        return messages;
    }

    static Entry Parse(std::string line)
    {
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (int i = 0; i < 4; ++i)
        {
            const std::size_t at = line.find(" | ", from);
            if (at == std::string::npos)
                return Entry{};
            fields.push_back(Trimmed(line.substr(from, at - from)));
            from = at + 3;
        }
        return Entry{fields[2], fields[3], line.substr(from)};
    }

private:
    static std::string Trimmed(const std::string& text)
    {
        const std::size_t end = text.find_last_not_of(' ');
        return end == std::string::npos ? std::string() : text.substr(0, end + 1);
    }

    mutable std::mutex guard;
    std::vector<std::string> lines;
};
}
