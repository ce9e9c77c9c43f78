// The updater's command-line grammar over words split at NUL bytes, and the
// version parser and order over the same words.
#include "updatemanager/src/product/Version.h"
#include "updater/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find('\0', start);
        words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    Korvane::Updater::CommandLineOptions options;
    std::vector<std::string> relaunch;
    (void)Korvane::Updater::ParseCommandLineWords(words, options, relaunch);

    (void)Korvane::UpdateManager::ParseVersion(text);
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
    {
        (void)Korvane::UpdateManager::ParseVersion(words[i]);
        (void)Korvane::UpdateManager::IsOlderVersion(words[i], words[i + 1]);
    }
    return 0;
}
