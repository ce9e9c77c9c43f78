#pragma once

#include "common/platform/KnownFolder.h"

#include <functional>
#include <string>

namespace Korvane::UpdateManager
{
// Replaces each token made of "<", a word and the next ">", scanning left to
// right. lookup gets the word (brackets removed) and returns true with the
// replacement, or false to leave the token unchanged. Inserted text is never
// scanned again; a "<" without a later ">" ends the scan.
std::string ReplaceMacroTokens(const std::string& text,
                               const std::function<bool(const std::string& word, std::string& replacement)>& lookup);

// Where the path macros take their folders from; tests substitute both.
struct PathMacroSources
{
    std::function<bool(KnownFolder, std::string&)> knownFolder = GetKnownFolderPath;
    // Returns the variable's value, empty when it is not set.
    std::function<std::string(const std::string& name)> environment = ReadEnvironment;

    static std::string ReadEnvironment(const std::string& name);
};

// Replaces "<pf86>", "<pf64>", "<data>" and "<user>" with their folders (8-bit
// text in the system code page). A token whose folder cannot be found, and any
// other token, stays unchanged.
std::string ExpandPathMacros(const std::string& text, const PathMacroSources& sources = PathMacroSources());
}
