#include "updatemanager/src/scanner/PathMacros.h"

#include <cstdlib>

namespace Korvane::UpdateManager
{
std::string ReplaceMacroTokens(const std::string& text,
                               const std::function<bool(const std::string& word, std::string& replacement)>& lookup)
{
    std::string result = text;
    std::size_t from = 0;
    while (from < result.size())
    {
        const std::size_t open = result.find('<', from);
        if (open == std::string::npos)
            break;
        const std::size_t close = result.find('>', open + 1);
        if (close == std::string::npos)
            break;
        std::string replacement;
        if (lookup(result.substr(open + 1, close - open - 1), replacement))
        {
            result.replace(open, close - open + 1, replacement);
            from = open + replacement.size();
        }
        else
            from = close + 1;
    }
    return result;
}

std::string PathMacroSources::ReadEnvironment(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

std::string ExpandPathMacros(const std::string& text, const PathMacroSources& sources)
{
    return ReplaceMacroTokens(text, [&sources](const std::string& word, std::string& replacement) {
        if (word == "pf86")
            return sources.knownFolder(KnownFolder::ProgramFilesX86, replacement);
        if (word == "data")
            return sources.knownFolder(KnownFolder::ProgramData, replacement);
        if (word == "user")
            return sources.knownFolder(KnownFolder::Profile, replacement);
        if (word == "pf64")
        {
            if (sources.knownFolder(KnownFolder::ProgramFilesX64, replacement))
                return true;
            // A 32-bit process is never told the 64-bit folder.
            const std::string drive = sources.environment("SystemDrive");
            if (drive.empty())
                return false;
            replacement = drive + "\\Program Files";
            return true;
        }
        return false;
    });
}
}
