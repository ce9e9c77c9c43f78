#include "updatemanager/src/install/ZipRecordGuard.h"

#include <cstdint>
#include <cstring>

namespace Korvane::UpdateManager
{
namespace
{
constexpr char Zip64EndSignature[4] = {'P', 'K', '\x06', '\x06'};
constexpr std::streamsize SizeFieldLength = 8;
}

ZipRecordGuard::ZipRecordGuard(std::istream& archive)
    : std::istream(static_cast<std::streambuf*>(this)), source(*archive.rdbuf())
{
}

ZipRecordGuard::int_type ZipRecordGuard::underflow()
{
    return source.sgetc();
}

ZipRecordGuard::int_type ZipRecordGuard::uflow()
{
    afterSignature = false;
    return source.sbumpc();
}

ZipRecordGuard::int_type ZipRecordGuard::pbackfail(int_type c)
{
    afterSignature = false;
    return traits_type::eq_int_type(c, traits_type::eof()) ? source.sungetc()
                                                           : source.sputbackc(traits_type::to_char_type(c));
}

std::streamsize ZipRecordGuard::xsgetn(char* s, std::streamsize n)
{
    const bool sizeField = afterSignature && n == SizeFieldLength;
    const std::streamsize got = source.sgetn(s, n);
    afterSignature = n == sizeof Zip64EndSignature && got == n && std::memcmp(s, Zip64EndSignature, n) == 0;
    if (sizeField && got > 0)
    {
        // A short read leaves the rest of the reader's field as it was: zero.
        char field[SizeFieldLength] = {};
        std::memcpy(field, s, static_cast<std::size_t>(got));
        if (!SizeFits(field))
        {
            // The reader looks at its buffer whatever the read returned.
            std::memset(s, 0, static_cast<std::size_t>(got));
            return 0;
        }
    }
    return got;
}

// The record's size counts the bytes after its size field, which is where
// the source now stands.
bool ZipRecordGuard::SizeFits(const char* field)
{
    std::uint64_t size = 0;
    for (int i = SizeFieldLength - 1; i >= 0; --i)
        size = (size << 8) | static_cast<unsigned char>(field[i]);
    const pos_type here = source.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    const pos_type end = source.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (here == pos_type(off_type(-1)) || end == pos_type(off_type(-1)))
        return false; // cannot tell: refuse rather than allocate blindly
    source.pubseekpos(here, std::ios_base::in);
    return size <= static_cast<std::uint64_t>(end - here);
}

ZipRecordGuard::pos_type ZipRecordGuard::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which)
{
    // The reader asks where it stands (tellg) between signature and size.
    if (off != 0 || dir != std::ios_base::cur)
        afterSignature = false;
    return source.pubseekoff(off, dir, which);
}

ZipRecordGuard::pos_type ZipRecordGuard::seekpos(pos_type pos, std::ios_base::openmode which)
{
    afterSignature = false;
    return source.pubseekpos(pos, which);
}
}
