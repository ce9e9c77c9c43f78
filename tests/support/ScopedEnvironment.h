/*
 * Overrides an environment variable and puts the earlier state back on destruction, so nested
 * objects unwind in reverse order.
 */
#pragma once

#include "tests/support/TestPlatform.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace Korvane::Test
{
// Sets an environment variable for the life of the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const std::string& value) : name(name)
    {
        // The old value is copied first because setting the variable may invalidate the pointer
        // from getenv.
        if (const char* old = std::getenv(name))
            previous = old;
        SetEnvironment(name, value);
    }
    ~ScopedEnvironment()
    {
        if (previous)
            SetEnvironment(name, *previous);
        else
            UnsetEnvironment(name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Not copied: the caller's string must outlive this object.
    const char* name;
    std::optional<std::string> previous;
};
}
