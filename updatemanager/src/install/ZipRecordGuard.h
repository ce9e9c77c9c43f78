#pragma once

#include <istream>
#include <streambuf>

namespace Korvane::UpdateManager
{
// Passes a seekable zip archive through unchanged, except for the size of a
// ZIP64 end record that claims more bytes than the archive has left. The zip
// reader allocates that many bytes before it reads them, so a forged size
// would take all memory; such a size reads as missing and the archive fails
// to parse. The reader takes the record's signature and then its size in two
// reads of 4 and 8 bytes: that pair is what is looked at.
class ZipRecordGuard : private std::streambuf, public std::istream
{
public:
    explicit ZipRecordGuard(std::istream& archive);

protected:
    using int_type = std::streambuf::int_type;
    using pos_type = std::streambuf::pos_type;
    using off_type = std::streambuf::off_type;
    using traits_type = std::streambuf::traits_type;

    int_type underflow() override;
    int_type uflow() override;
    int_type pbackfail(int_type c) override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    bool SizeFits(const char* field);

    std::streambuf& source;
    bool afterSignature = false;
};
}
