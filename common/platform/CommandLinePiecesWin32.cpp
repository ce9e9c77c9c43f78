#include "common/platform/CommandLinePieces.h"

namespace Korvane::Platform
{
std::vector<std::wstring> CommandLinePieces(const std::wstring& text)
{
    return {text};
}
}
