#include "common/platform/CommandLineWords.h"

#include <fstream>
#include <iterator>

namespace Korvane::Platform
{
namespace
{
// The process's own argument vector, for when /proc is not mounted or tells
// nothing. glibc
// hands argc and argv to every function in .init_array; plain pointers need
// no constructor, so no static initialisation can run before or over them.
int startArgc = 0;
char** startArgv = nullptr;

void CaptureArguments(int argc, char** argv, char**)
{
    startArgc = argc;
    startArgv = argv;
}

__attribute__((section(".init_array"), used)) void (*const captureArguments)(int, char**, char**) =
    &CaptureArguments;

std::vector<std::string> StartWords()
{
    std::vector<std::string> words;
    for (int i = 0; startArgv != nullptr && i < startArgc && startArgv[i] != nullptr; ++i)
        words.emplace_back(startArgv[i]);
    return words;
}
}

std::vector<std::string> CommandLineWords()
{
    // The kernel keeps the argument vector as NUL-terminated words.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file)
        return StartWords();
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
    return words.empty() ? StartWords() : words;
}
}
