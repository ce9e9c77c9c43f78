#pragma once

#include <string>
#include <vector>

namespace Korvane::Platform
{
// The process's command line split into UTF-8 words, the program itself first.
// Empty when the command line cannot be read or split.
std::vector<std::string> CommandLineWords();
}
