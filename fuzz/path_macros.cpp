// Path macros in the scanner definition's paths ("<pf86>", "<data>", ...).
#include "updatemanager/src/scanner/PathMacros.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Korvane;
using namespace Korvane::UpdateManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says which folders the system knows.
    const unsigned known = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    // A token left alone, or put back as it was, leaves the text as it was;
    // put back, it must not be scanned again.
    const auto keep = [](const std::string&, std::string&) { return false; };
    const auto same = [](const std::string& word, std::string& replacement) {
        replacement = "<" + word + ">";
        return true;
    };
    if (ReplaceMacroTokens(text, keep) != text || ReplaceMacroTokens(text, same) != text)
        std::abort();

    PathMacroSources sources;
    sources.knownFolder = [known](KnownFolder folder, std::string& path) {
        if ((known & (1u << static_cast<unsigned>(folder))) == 0)
            return false;
        path = "C:\\Folder<" + std::to_string(static_cast<int>(folder)) + ">";
        return true;
    };
    sources.environment = [known](const std::string&) { return (known & 0x80u) != 0 ? std::string("C:") : ""; };
    (void)ExpandPathMacros(text, sources);
    return 0;
}
