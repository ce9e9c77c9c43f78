#pragma once

#include <cstdint>
#include <string>

namespace Korvane
{
// Scoped timer: measures the life of its scope and, at levels info to warning,
// logs "name : elapsed unit" on the "timing" channel when it is destroyed.
class CTiming
{
public:
    // Clock readings in units of 100 ns.
    using Clock = std::int64_t (*)();

    static std::int64_t SystemNow();

    // clock lets tests supply the readings instead of waiting.
    CTiming(const std::string& name, int level, bool inMilliseconds, Clock clock = &SystemNow);
    virtual ~CTiming();

    CTiming(const CTiming&) = delete;
    CTiming& operator=(const CTiming&) = delete;

    // Reads the clock again and returns the time since construction.
    virtual std::int64_t Elapsed();
    virtual std::string UnitName();

private:
    std::string name;
    int level;
    bool inMilliseconds;
    std::int64_t start;
    std::int64_t stop;
    Clock now;
};
}
