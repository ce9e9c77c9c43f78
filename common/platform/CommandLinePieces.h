#pragma once

#include <string>
#include <vector>

namespace Korvane::Platform
{
// Words written as a part of a Windows command line (an installer's silent
// words), as InstallerCommand takes them: on Windows the text as it is, one
// piece of the command line that the program splits itself; elsewhere the
// words that the Windows rules split it into, each its own argument.
std::vector<std::wstring> CommandLinePieces(const std::wstring& text);
}
