#include "common/platform/CommandLineWords.h"

#include <fstream>
#include <iterator>

namespace Korvane::Platform
{
std::vector<std::string> CommandLineWords()
{
    // The kernel keeps the argument vector as NUL-terminated words.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file)
        return {};
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    size_t start = 0;
    while (start < content.size())
    {
        size_t end = content.find('\0', start);
        if (end == std::string::npos)
            end = content.size();
        words.emplace_back(content, start, end - start);
        start = end + 1;
    }
    return words;
}
}
