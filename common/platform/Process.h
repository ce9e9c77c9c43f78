#pragma once

#include <string>
#include <vector>

namespace Korvane::Platform
{
// Starts program with the given argument vector (arguments[0] included, passed
// as given) and waits for it. Returns false when it cannot be started;
// otherwise exitCode holds its exit code.
bool SpawnAndWait(const std::string& program, const std::vector<std::string>& arguments, int& exitCode);

// Replaces the current process by program with the given argument vector.
// Returns only when the program cannot be started.
void ExecReplace(const std::string& program, const std::vector<std::string>& arguments);
}
