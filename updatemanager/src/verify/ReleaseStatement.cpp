#include "updatemanager/src/verify/ReleaseStatement.h"

#include <boost/algorithm/string/predicate.hpp>

namespace Korvane::UpdateManager
{
namespace
{
const char* const Prefix = "korvane-release-v1";

// One token on its own line: nothing that could end the line or hide in it.
bool IsPlainField(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

bool IsSha256Hex(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}
}

std::string ReleaseStatement::Bytes() const
{
    if (!IsPlainField(sku) || !IsPlainField(version) || size == 0 || !IsSha256Hex(sha256))
        return {};
    return std::string(Prefix) + "\nsku=" + sku + "\nversion=" + version + "\nkind=" + KindName(kind) +
           "\nsize=" + std::to_string(size) + "\nsha256=" + sha256 + "\n";
}

const char* ReleaseStatement::KindName(Kind kind)
{
    switch (kind)
    {
    case Kind::Zip:
        return "zip";
    case Kind::Msi:
        return "msi";
    case Kind::Program:
        break;
    }
    return "program";
}

std::optional<ReleaseStatement::Kind> ReleaseStatement::ParseKind(const std::string& name)
{
    if (name == "program")
        return Kind::Program;
    if (name == "zip")
        return Kind::Zip;
    if (name == "msi")
        return Kind::Msi;
    return std::nullopt;
}

ReleaseStatement::Kind ReleaseStatement::KindOfExtension(const std::string& extension)
{
    if (extension == ".zip")
        return Kind::Zip;
    // Windows hands any case of ".msi" to msiexec.
    if (boost::algorithm::iequals(extension, ".msi"))
        return Kind::Msi;
    return Kind::Program;
}
}
