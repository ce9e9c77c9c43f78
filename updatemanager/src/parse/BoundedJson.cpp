#include "updatemanager/src/parse/BoundedJson.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <array>
#include <fstream>
#include <sstream>

namespace pt = boost::property_tree;

namespace Korvane::UpdateManager
{
namespace
{
// Brackets are counted outside strings only; the reader judges the rest.
void CheckDepth(const std::string& text, const std::string& source)
{
    int depth = 0;
    unsigned long line = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text)
    {
        if (c == '\n')
            ++line;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > MaxJsonDepth)
                throw pt::json_parser_error("nested deeper than " + std::to_string(MaxJsonDepth) + " levels", source,
                                            line);
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
}
}

void ReadBoundedJson(const std::string& text, pt::ptree& tree, std::size_t maxSize, const std::string& source)
{
    if (text.size() > maxSize)
        throw pt::json_parser_error("larger than " + std::to_string(maxSize) + " bytes", source, 0);
    CheckDepth(text, source);
    std::istringstream in(text);
    try
    {
        pt::read_json(in, tree);
    }
    catch (const pt::json_parser_error& e)
    {
        if (source.empty())
            throw;
        throw pt::json_parser_error(e.message(), source, e.line());
    }
}

void ReadBoundedJson(std::istream& in, pt::ptree& tree, std::size_t maxSize, const std::string& source)
{
    std::string text;
    std::array<char, 8192> buffer{};
    while (in && text.size() <= maxSize)
    {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        throw pt::json_parser_error("read error", source, 0);
    ReadBoundedJson(text, tree, maxSize, source);
}

void ReadBoundedJsonFile(const std::string& path, pt::ptree& tree, std::size_t maxSize)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw pt::json_parser_error("cannot open file", path, 0);
    ReadBoundedJson(in, tree, maxSize, path);
}
}
