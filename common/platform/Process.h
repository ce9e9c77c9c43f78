#pragma once

#include <string>
#include <vector>

namespace Korvane::Platform
{
// Program and arguments are 8-bit text in the system code page (see
// ToSystemCodePage). On Windows the C runtime joins the arguments by single
// spaces into the command line without adding quotes; callers quote words
// that hold spaces themselves.

// Starts program with the given argument vector (arguments[0] included, passed
// as given) and waits for it. Returns false when it cannot be started or its
// end cannot be waited for; otherwise exitCode holds its exit code, -1 (Windows:
// 0xFFFFFFFF) included (POSIX: 128 + signal number for a child killed by a
// signal).
bool SpawnAndWait(const std::string& program, const std::vector<std::string>& arguments, int& exitCode);

// Replaces the current process by program with the given argument vector.
// Unlike SpawnAndWait's, program and arguments are UTF-8 (Windows: started
// through the wide-character runtime, so no letter is lost to the code
// page). Returns only when the program cannot be started.
void ExecReplace(const std::string& program, const std::vector<std::string>& arguments);
}
