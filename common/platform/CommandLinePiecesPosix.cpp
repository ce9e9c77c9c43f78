#include "common/platform/CommandLinePieces.h"

#include "common/WindowsCommandLine.h"

namespace Korvane::Platform
{
std::vector<std::wstring> CommandLinePieces(const std::wstring& text)
{
    return WindowsCommandLine::Split(text);
}
}
