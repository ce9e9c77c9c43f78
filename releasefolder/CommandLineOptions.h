#pragma once

#include <map>
#include <set>
#include <string>

namespace Korvane::Releases
{
// "--name value" options and "--flag" switches of the release tools. Unknown
// words, a missing value and a repeated option are errors: a typo must not
// publish or serve something other than what was meant.
class CommandLineOptions
{
public:
    CommandLineOptions(std::set<std::string> valueOptions, std::set<std::string> flags);

    // Throws std::invalid_argument with a message that names the word.
    void Parse(int argc, const char* const* argv);

    bool Has(const std::string& name) const { return given.count(name) > 0; }
    std::string Value(const std::string& name, const std::string& fallback = "") const;

private:
    std::set<std::string> valueOptions;
    std::set<std::string> flags;
    std::map<std::string, std::string> given;
};
} // namespace Korvane::Releases
