#include "common/platform/CommandLineWords.h"
#include "common/platform/TextConversion.h"

#include <windows.h>
#include <shellapi.h>

namespace Korvane::Platform
{
std::vector<std::string> CommandLineWords()
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr)
        return {};
    std::vector<std::string> result;
    result.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        result.push_back(ToUtf8(words[i]));
    LocalFree(words);
    return result;
}
}
