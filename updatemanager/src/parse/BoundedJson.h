#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstddef>
#include <istream>
#include <string>

namespace Korvane::UpdateManager
{
// Nesting of arrays and objects beyond any real answer or file; the JSON
// reader and the tree's destructor recurse once per level.
constexpr int MaxJsonDepth = 64;
// Confirm files, JSON version files and scanner definitions.
constexpr std::size_t MaxJsonFileSize = 16 * 1024 * 1024;

// Parses text as JSON into tree, as boost's read_json does, after refusing text
// longer than maxSize or nested deeper than MaxJsonDepth. Every refusal throws
// boost::property_tree::json_parser_error naming source, like a syntax error.
void ReadBoundedJson(const std::string& text, boost::property_tree::ptree& tree, std::size_t maxSize,
                     const std::string& source = std::string());
// The same for a stream, of which at most maxSize + 1 bytes are read.
void ReadBoundedJson(std::istream& in, boost::property_tree::ptree& tree, std::size_t maxSize,
                     const std::string& source = std::string());
// The same for a file; one that cannot be opened throws as read_json does.
void ReadBoundedJsonFile(const std::string& path, boost::property_tree::ptree& tree,
                         std::size_t maxSize = MaxJsonFileSize);
}
