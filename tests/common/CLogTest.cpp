#include "common/CLog.h"
#include "common/platform/ThreadId.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
using Korvane::Test::LogCapture;

// A log of its own whose time origin the test can move.
class TestLog : public CLog
{
public:
    void MoveStartTime(std::chrono::milliseconds offset) { startTime = std::chrono::system_clock::now() + offset; }
};

// A sink that keeps lines, for logs other than the process-wide one.
class Lines : public LogSink
{
public:
    void Write(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

std::string Padded(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string ThreadField()
{
    return Padded(std::to_string(Korvane::Platform::CurrentThreadId()), 5);
}

TEST(CLogTest, BothOutputsOffWritesNothingAndRecordsNoChannel)
{
    TestLog log;
    Lines sink;
    log.SetSink(&sink);
    for (const char* channel : {"web", "update_manager", "never_seen"})
        for (int level = LOG_DEBUG; level <= LOG_ASSERT; ++level)
            EXPECT_FALSE(log.isEnabled(channel, level)) << channel << " " << level;
    log.log("web", LOG_ERROR, std::string("a ready-made text"));
    log.log("web", LOG_ASSERT, "parts ", 1, " and ", 2.5);
    EXPECT_TRUE(log.LevelThresholds().empty());
    EXPECT_TRUE(sink.lines.empty());
}

TEST(CLogTest, UnconfiguredChannelGetsWarningThreshold)
{
    for (bool console : {true, false})
    {
        TestLog log;
        console ? log.SetConsoleOutput(true) : log.SetSinkOutput(true);
        for (int level = LOG_DEBUG; level <= LOG_ASSERT; ++level)
            EXPECT_EQ(log.isEnabled("web", level), level >= LOG_WARNING) << level;
        EXPECT_EQ(log.LevelThresholds(), (std::map<std::string, int>{{"web", LOG_WARNING}}));
    }
}

TEST(CLogTest, ThresholdsDecideWhatReachesTheSink)
{
    TestLog log;
    Lines sink;
    log.SetSink(&sink);
    log.SetSinkOutput(true);
    log.SetLevelThreshold("web", LOG_DEBUG);
    log.SetLevelThreshold("install", LOG_ERROR);

    log.log("web", LOG_DEBUG, "web debug");
    log.log("install", LOG_WARNING, "install warning");
    log.log("install", LOG_WARNING, std::string("install warning as one text"));
    log.log("install", LOG_ERROR, std::string("install error"));
    log.log("other", LOG_NOTICE, "other notice");
    log.log("other", LOG_WARNING, "other ", 42, " warning");

    std::vector<std::string> messages;
    for (const std::string& line : sink.lines)
        messages.push_back(LogCapture::Parse(line).message);
    EXPECT_EQ(messages, (std::vector<std::string>{"web debug", "install error", "other 42 warning"}));
}

TEST(CLogTest, LineLayoutPadsEachFieldAndNeverCuts)
{
    struct Case
    {
        std::string channel;
        int level;
        std::string fields; // channel and level columns as written
    };
    const Case cases[] = {
        {"web", LOG_INFO, "web             | info  "},
        {"update_manager", LOG_DEBUG, "update_manager  | debug "},
        {"exactly_15_char", LOG_NOTICE, "exactly_15_char | notice"},
        {"a_channel_longer_than_15", LOG_WARNING, "a_channel_longer_than_15 | warning"},
        {"timing", LOG_ASSERT, "timing          | assert"},
    };
    TestLog log;
    for (const Case& c : cases)
    {
        const std::string line = log.format(c.channel, c.level, "the message");
        std::smatch elapsed;
        ASSERT_TRUE(std::regex_search(line, elapsed, std::regex("^\\[LOG\\] (\\d+)"))) << line;
        EXPECT_EQ(line, "[LOG] " + Padded(elapsed[1], 6) + " | " + ThreadField() + " | " + c.fields +
                            " | the message\n");
    }
}

TEST(CLogTest, ElapsedFieldShowsWideAndNegativeValuesWhole)
{
    TestLog log;
    log.MoveStartTime(-std::chrono::milliseconds(1234567));
    const std::string wide = log.format("web", LOG_INFO, "m");
    EXPECT_TRUE(std::regex_search(wide, std::regex("^\\[LOG\\] 123\\d{4} \\| "))) << wide;

    // A clock set back gives a negative count, still padded to six.
    log.MoveStartTime(std::chrono::milliseconds(5000));
    const std::string negative = log.format("web", LOG_INFO, "m");
    EXPECT_TRUE(std::regex_search(negative, std::regex("^\\[LOG\\] -\\d{4}  \\| "))) << negative;
}

TEST(CLogTest, EmbeddedLineFeedsAddNoFields)
{
    TestLog log;
    Lines sink;
    log.SetSink(&sink);
    log.SetSinkOutput(true);
    log.log("update_manager", LOG_WARNING, "first\n[LOG] ## second\n[LOG] ## third");
    ASSERT_EQ(sink.lines.size(), 1u);
    const std::string& line = sink.lines[0];
    const std::size_t firstBreak = line.find('\n');
    ASSERT_NE(firstBreak, std::string::npos);
    EXPECT_EQ(LogCapture::Parse(line.substr(0, firstBreak)).message, "first");
    EXPECT_EQ(line.substr(firstBreak + 1), "[LOG] ## second\n[LOG] ## third\n");
}

TEST(CLogTest, SinkThatLogsNeitherBlocksNorHearsItself)
{
    // Logs a line of its own for every line it gets.
    class Echo : public LogSink
    {
    public:
        explicit Echo(CLog& log) : log(log) {}
        void Write(const std::string& line) override
        {
            lines.push_back(line);
            log.log("web", LOG_ERROR, "echo");
        }
        CLog& log;
        std::vector<std::string> lines;
    };
    TestLog log;
    Echo sink(log);
    log.SetSink(&sink);
    log.SetSinkOutput(true);
    log.log("web", LOG_ERROR, "outer");
    log.log("web", LOG_ERROR, "second");
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(LogCapture::Parse(sink.lines[0]).message, "outer");
    EXPECT_EQ(LogCapture::Parse(sink.lines[1]).message, "second");
    log.SetSink(nullptr);
}

TEST(CLogTest, ConsoleLinesFromSeveralThreadsNeverMix)
{
    CLog* log = CLog::Instance();
    std::ostringstream captured;
    std::streambuf* original = std::cout.rdbuf(captured.rdbuf());
    log->SetConsoleOutput(true);

    constexpr int threadCount = 4;
    constexpr int linesPerThread = 300;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            // Each thread a channel of its own, so the channel table grows concurrently.
            const std::string channel = "thread_" + std::to_string(t);
            for (int i = 0; i < linesPerThread; ++i)
                CLog::Instance()->log(channel, LOG_WARNING, "thread ", t, " line ", i, " ",
                                      std::string(40, static_cast<char>('a' + t)));
        });
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();

    log->SetConsoleOutput(false);
    std::cout.rdbuf(original);

    const std::regex layout("\\[LOG\\] \\d+ +\\| \\d+ *\\| thread_(\\d) +\\| warning \\| thread (\\d) line (\\d+) ([a-z]+)");
    std::istringstream text(captured.str());
    std::set<std::pair<int, int>> seen;
    std::string physical;
    while (std::getline(text, physical))
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(physical, match, layout)) << physical;
        const int t = std::stoi(match[2]);
        EXPECT_EQ(std::stoi(match[1]), t);
        EXPECT_EQ(match[4].str(), std::string(40, static_cast<char>('a' + t)));
        seen.emplace(t, std::stoi(match[3]));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threadCount * linesPerThread));
}

// A singleton type of the test's own, to watch creation and destruction.
struct Counted : CSingleton<Counted>
{
    Counted() { ++created; }
    ~Counted() override { ++destroyed; }
    static inline std::atomic<int> created{0};
    static inline std::atomic<int> destroyed{0};
};

TEST(CSingletonTest, ConcurrentFirstUseCreatesOneInstance)
{
    std::atomic<bool> go{false};
    std::vector<Counted*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = Counted::Instance();
        });
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(Counted::created.load(), 1);
    for (Counted* instance : seen)
        EXPECT_EQ(instance, seen[0]);

    Counted::Destroy();
    EXPECT_EQ(Counted::destroyed.load(), 1);
    EXPECT_FALSE(Counted::Exists());
    Counted::Destroy(); // nothing left to destroy
    EXPECT_EQ(Counted::destroyed.load(), 1);

    // A later use creates a fresh instance.
    EXPECT_NE(Counted::Instance(), nullptr);
    EXPECT_EQ(Counted::created.load(), 2);
    Counted::Destroy();
}
}
