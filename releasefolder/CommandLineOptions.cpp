/*
 * Sorts command line words into a map from option name, without its dashes, to value, checked
 * against the two name sets from the constructor. Has and Value read that map, so Parse has to run
 * first.
 */
#include "releasefolder/CommandLineOptions.h"

#include <stdexcept>
#include <utility>

namespace Korvane::Releases
{
CommandLineOptions::CommandLineOptions(std::set<std::string> valueOptions, std::set<std::string> flags)
    : valueOptions(std::move(valueOptions)), flags(std::move(flags))
{
}

void CommandLineOptions::Parse(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string word = argv[i];
        if (word.rfind("--", 0) != 0)
            throw std::invalid_argument("unexpected argument: " + word);
        const std::string name = word.substr(2);
        if (given.count(name) > 0)
            throw std::invalid_argument("option given twice: " + word);
        // The empty entry makes Has true for a switch.
        if (flags.count(name) > 0)
            given[name] = "";
        else if (valueOptions.count(name) > 0)
        {
            if (i + 1 >= argc)
                throw std::invalid_argument("option needs a value: " + word);
            given[name] = argv[++i];
        }
        else
            throw std::invalid_argument("unknown option: " + word);
    }
}

std::string CommandLineOptions::Value(const std::string& name, const std::string& fallback) const
{
    // The fallback stands in for an absent option, not for an empty value: --channel "" gives an
    // empty string.
    const auto found = given.find(name);
    return found == given.end() ? fallback : found->second;
}
} // namespace Korvane::Releases
