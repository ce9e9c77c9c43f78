#include "common/CException.h"

namespace Korvane
{
CException::CException(const std::string& message, const char* file, int line)
    : text(message + "(" + file + "::Line " + std::to_string(line) + ")")
{
}
}
