#pragma once

#include <iterator>
#include <stdexcept>
#include <string>

namespace stlutils
{
// Joins a range of texts with a separator. Throws std::invalid_argument when
// last lies before first.
template <typename Iterator>
std::string join(Iterator first, Iterator last, const std::string& separator)
{
    const auto count = std::distance(first, last);
    if (count < 0)
        throw std::invalid_argument("stlutils::join : end must be reachable from begin");
    std::string result;
    if (count == 0)
        return result;
    std::size_t size = separator.size() * static_cast<std::size_t>(count - 1);
    for (Iterator it = first; it != last; ++it)
        size += it->size();
    result.reserve(size);
    result += *first;
    for (Iterator it = std::next(first); it != last; ++it)
    {
        result += separator;
        result += *it;
    }
    return result;
}
}
