#include "resourcesserver/ByteRange.h"

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace Korvane::Releases
{
namespace
{
constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Digits only; a number too large for 64 bits saturates, which still
// compares correctly with any file size.
std::optional<uint64_t> Number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        value = value > (kNoEnd - digit) / 10 ? kNoEnd : value * 10 + digit;
    }
    return value;
}

bool IsBytesUnit(std::string_view unit)
{
    const std::string_view bytes = "bytes";
    if (unit.size() != bytes.size())
        return false;
    for (std::size_t i = 0; i < unit.size(); ++i)
        if ((unit[i] | 0x20) != bytes[i])
            return false;
    return true;
}

struct Spec
{
    bool suffix = false;
    uint64_t first = 0; // the suffix length for a suffix range
    uint64_t last = kNoEnd;
};

std::optional<Spec> ParseSpec(std::string_view text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    Spec spec;
    if (dash == 0)
    {
        const auto length = Number(text.substr(1));
        if (!length)
            return std::nullopt;
        spec.suffix = true;
        spec.first = *length;
        return spec;
    }
    const auto first = Number(text.substr(0, dash));
    if (!first)
        return std::nullopt;
    spec.first = *first;
    if (dash + 1 < text.size())
    {
        const auto last = Number(text.substr(dash + 1));
        if (!last || *last < *first)
            return std::nullopt;
        spec.last = *last;
    }
    return spec;
}

bool Satisfiable(const Spec& spec, uint64_t size)
{
    return spec.suffix ? spec.first > 0 : spec.first < size;
}
} // namespace

ByteRange ByteRange::Parse(const std::string& header, uint64_t size)
{
    const ByteRange whole;
    const std::string_view value = Trimmed(header);
    const std::size_t equals = value.find('=');
    if (equals == std::string_view::npos || !IsBytesUnit(value.substr(0, equals)))
        return whole;

    // A comma-separated list: blanks around elements and empty elements are
    // allowed; any element that is not a range makes the header invalid.
    std::vector<Spec> specs;
    std::string_view rest = value.substr(equals + 1);
    for (;;)
    {
        const std::size_t comma = rest.find(',');
        const std::string_view element = Trimmed(rest.substr(0, comma));
        if (!element.empty())
        {
            const auto spec = ParseSpec(element);
            if (!spec)
                return whole;
            specs.push_back(*spec);
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (specs.empty())
        return whole;

    std::size_t satisfiable = 0;
    for (const Spec& spec : specs)
        satisfiable += Satisfiable(spec, size) ? 1 : 0;
    if (satisfiable == 0)
        return ByteRange{Kind::Unsatisfiable, 0, 0};
    if (specs.size() > 1)
        return whole;

    const Spec& spec = specs.front();
    // A suffix of an empty file is the whole, empty, file: a 206 cannot
    // describe zero bytes, so it is answered as a plain 200.
    if (size == 0)
        return whole;
    if (spec.suffix)
        return ByteRange{Kind::Part, spec.first >= size ? 0 : size - spec.first, size - 1};
    return ByteRange{Kind::Part, spec.first, spec.last >= size ? size - 1 : spec.last};
}
} // namespace Korvane::Releases
