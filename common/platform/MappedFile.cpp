/*
 * Constructs and moves MappedFile objects; releasing is left to Close, which each system defines
 * for itself.
 */
#include "common/platform/MappedFile.h"

#include <utility>

namespace Korvane::Platform
{
MappedFile::MappedFile(HandlesPointer handles, unsigned char* address, uint64_t size, bool writable)
    : handles(std::move(handles)), address(address), size(size), writable(writable)
{
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : handles(std::move(other.handles)), address(other.address), size(other.size), writable(other.writable)
{
    // Without an address, the source's destructor does not unmap the view now owned here.
    other.address = nullptr;
    other.size = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other)
    {
        // Must come first, while this object's own address and size are still known.
        Close();
        handles = std::move(other.handles);
        address = other.address;
        size = other.size;
        writable = other.writable;
        other.address = nullptr;
        other.size = 0;
    }
    return *this;
}

MappedFile::~MappedFile()
{
    Close();
}
}
