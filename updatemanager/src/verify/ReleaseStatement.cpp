#include "updatemanager/src/verify/ReleaseStatement.h"

#include "updatemanager/src/verify/StatementField.h"

#include <boost/algorithm/string/predicate.hpp>

namespace Korvane::UpdateManager
{
namespace
{
const char* const Prefix = "korvane-release-v1";
const char* const ExtendedPrefix = "korvane-release-v2";

// An extension value may hold spaces (installer words), never a line end.
bool IsExtensionValue(const std::string& text)
{
    for (const char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return !text.empty();
}
}

const std::vector<ReleaseStatement::ExtensionLine>& ReleaseStatement::ExtensionLines()
{
    // The signed order; a new line goes where its documented place is.
    static const std::vector<ExtensionLine> lines{
        {"silent", &Extensions::silent},
        {"step_down_from", &Extensions::stepDownFrom},
    };
    return lines;
}

bool ReleaseStatement::Extensions::Any() const
{
    for (const ExtensionLine& line : ExtensionLines())
        if (!(this->*line.value).empty())
            return true;
    return false;
}

bool ReleaseStatement::Extensions::operator==(const Extensions& other) const
{
    for (const ExtensionLine& line : ExtensionLines())
        if (this->*line.value != other.*line.value)
            return false;
    return true;
}

std::string ReleaseStatement::Bytes() const
{
    if (!StatementField::IsPlain(sku) || !StatementField::IsPlain(version) || size == 0 ||
        !StatementField::IsSha256Hex(sha256))
        return {};
    return std::string(Prefix) + "\nsku=" + sku + "\nversion=" + version + "\nkind=" + KindName(kind) +
           "\nsize=" + std::to_string(size) + "\nsha256=" + sha256 + "\n";
}

std::string ReleaseStatement::ExtendedBytes() const
{
    const std::string plain = Bytes();
    if (plain.empty() || !extensions.Any())
        return {};
    std::string bytes = ExtendedPrefix + plain.substr(plain.find('\n'));
    for (const ExtensionLine& line : ExtensionLines())
    {
        const std::string& value = extensions.*line.value;
        if (value.empty())
            continue;
        if (!IsExtensionValue(value))
            return {};
        bytes += std::string(line.name) + "=" + value + "\n";
    }
    return bytes;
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
