#include "updatemanager/src/verify/StatementField.h"

namespace Korvane::UpdateManager
{
bool StatementField::IsPlain(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

bool StatementField::IsSha256Hex(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}
}
