#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace Korvane::Releases
{
// Reads a stream line by line without ever holding more than the limit of
// one line: a longer line is passed over in blocks and reported as too long.
// A '\r' before the '\n' is dropped; a last line without '\n' counts.
class BoundedLineReader
{
public:
    enum class Result
    {
        Line,
        TooLong, // the line is left empty
        End,
    };

    BoundedLineReader(std::istream& in, std::size_t limit);
    Result Next(std::string& line);
    // Whether reading failed (not the end of the stream).
    bool Failed() const { return in.bad(); }

private:
    bool Fill();

    std::istream& in;
    std::size_t limit;
    std::vector<char> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
};
} // namespace Korvane::Releases
