#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvane
{
// A path for file-system calls, narrowed to the system code page, from wide
// text (how installer paths are held) or from UTF-8 text.
boost::filesystem::path SystemPath(const std::wstring& path);
boost::filesystem::path SystemPathFromUtf8(const std::string& utf8Path);
}
