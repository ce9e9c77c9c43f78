#include "common/CTiming.h"

#include "common/CLog.h"

#include <chrono>

namespace Korvane
{
namespace
{
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
}

std::int64_t CTiming::SystemNow()
{
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

CTiming::CTiming(const std::string& name, int level, bool inMilliseconds, Clock clock)
    : name(name), level(level), inMilliseconds(inMilliseconds), start(0), stop(0), now(clock)
{
    start = now();
}

CTiming::~CTiming()
{
    stop = now();
    // The timer also ends scopes left by an exception; a failed log line must
    // not turn that into a terminate.
    try
    {
        const std::int64_t elapsed = Elapsed();
        if (level >= LOG_INFO && level <= LOG_WARNING)
            CLog::Instance()->log("timing", level, name, " : ", elapsed, " ", UnitName());
    }
    catch (...)
    {
    }
}

std::int64_t CTiming::Elapsed()
{
    stop = now();
    return (stop - start) / (inMilliseconds ? 10000 : 10);
}

std::string CTiming::UnitName()
{
    return inMilliseconds ? "ms" : "micros";
}
}
