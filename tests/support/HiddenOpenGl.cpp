#include "tests/support/HiddenOpenGl.h"

#include "tests/support/ChildProcess.h"

#include <sstream>
#include <unistd.h>

namespace Korvane::Test
{
namespace
{
// Where the dynamic loader finds libGL.so.1 of that word size, from its cache:
// "\tlibGL.so.1 (libc6,x86-64) => /lib/x86_64-linux-gnu/libGL.so.1".
std::vector<std::string> OpenGlLibraries(bool sixtyFourBit)
{
    const std::string kind = sixtyFourBit ? "(libc6,x86-64)" : "(libc6)";
    std::vector<std::string> found;
    std::istringstream cache(ChildProcess::Run({"/sbin/ldconfig", "-p"}, ChildProcess::InheritedEnvironment()));
    for (std::string line; std::getline(cache, line);)
    {
        std::istringstream words(line);
        std::string name, type, arrow, path;
        if (words >> name >> type >> arrow >> path && name == "libGL.so.1" && type == kind && arrow == "=>")
            found.push_back(path);
    }
    return found;
}
}

HiddenOpenGl::HiddenOpenGl(bool sixtyFourBit) : libraries(OpenGlLibraries(sixtyFourBit))
{
    if (!libraries.empty() && geteuid() != 0)
        unavailable = "libGL.so.1 of this word size is installed, and only root may hide it in a mount namespace";
    dir.WriteFile("empty", "");
}

std::vector<std::string> HiddenOpenGl::Wrap(const std::vector<std::string>& words) const
{
    if (libraries.empty())
        return words;
    // sh -c SCRIPT sh EMPTY COUNT LIBRARY... PROGRAM ARGS...: each library is
    // covered by the empty file, then the program replaces the shell.
    std::vector<std::string> wrapped = {
        "unshare", "--mount", "--propagation", "private", "sh", "-c",
        "empty=$1; count=$2; shift 2; while [ \"$count\" -gt 0 ]; do mount --bind \"$empty\" \"$1\" || exit 125; "
        "shift; count=$((count - 1)); done; exec \"$@\"",
        "sh", (dir / "empty").string(), std::to_string(libraries.size())};
    wrapped.insert(wrapped.end(), libraries.begin(), libraries.end());
    wrapped.insert(wrapped.end(), words.begin(), words.end());
    return wrapped;
}
}
