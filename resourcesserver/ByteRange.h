#pragma once

#include <cstdint>
#include <string>

namespace Korvane::Releases
{
// The part of a file that a "Range" header asks for. Only one range is
// served: a request for several satisfiable ranges gets the whole file, as
// HTTP allows, and a header that does not parse is ignored the same way.
struct ByteRange
{
    enum class Kind
    {
        Whole,
        Part,
        Unsatisfiable,
    };

    Kind kind = Kind::Whole;
    uint64_t first = 0;
    uint64_t last = 0; // inclusive

    // header: the Range value, empty when the request has none.
    static ByteRange Parse(const std::string& header, uint64_t size);
};
} // namespace Korvane::Releases
