/*
 * Maps whole files with mmap and keeps the descriptor beside the mapping. Both factories open the
 * file, settle its size, call Map and only then store the descriptor in Handles; until then no
 * destructor closes it. Fail turns an error number into the exception, and Close releases mapping
 * and descriptor.
 */
#include "common/platform/MappedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvane::Platform
{
struct MappedFile::Handles
{
    int descriptor = -1;
};

namespace
{
[[noreturn]] void Fail(const MappedFile::NativePath& file, const char* what, int error)
{
    throw std::runtime_error("cannot " + std::string(what) + " " + file + ": " + std::strerror(error));
}

unsigned char* Map(const MappedFile::NativePath& file, int descriptor, uint64_t size, bool writable)
{
    // mmap rejects a zero length, so an empty file gets no address, and Close then skips munmap.
    if (size == 0)
        return nullptr;
    if (size > std::numeric_limits<size_t>::max())
        Fail(file, "map", EFBIG);
    void* address = ::mmap(nullptr, static_cast<size_t>(size), writable ? PROT_READ | PROT_WRITE : PROT_READ,
                           MAP_SHARED, descriptor, 0);
    if (address == MAP_FAILED)
    {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(descriptor);
        Fail(file, "map", error);
    }
    return static_cast<unsigned char*>(address);
}
}

MappedFile::HandlesPointer MappedFile::MakeHandles()
{
    // The deleter frees the struct alone; closing the descriptor is Close's work.
    return HandlesPointer(new Handles, [](Handles* handles) { delete handles; });
}

MappedFile MappedFile::OpenForReading(const MappedFile::NativePath& file)
{
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        Fail(file, "open", errno);
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        const int error = errno != 0 ? errno : EINVAL;
        ::close(descriptor);
        Fail(file, "read", error);
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    unsigned char* address = Map(file, descriptor, size, false);
    HandlesPointer handles = MakeHandles();
    handles->descriptor = descriptor;
    return MappedFile(std::move(handles), address, size, false);
}

MappedFile MappedFile::CreateForWriting(const MappedFile::NativePath& file, uint64_t size)
{
    // A shared writable mapping needs a descriptor open for reading too, so O_WRONLY would not do.
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (descriptor < 0)
        Fail(file, "create", errno);
    // off_t is signed; a larger size would not survive the cast below.
    if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    {
        ::close(descriptor);
        Fail(file, "size", EFBIG);
    }
    // Reserved, not only sized: a write to a page the disk has no room for
    // would end the process instead of failing.
    const int reserved = size > 0 ? ::posix_fallocate(descriptor, 0, static_cast<off_t>(size)) : 0;
    // posix_fallocate returns its error instead of setting errno, so reserved itself goes to Fail.
    // It rejects a zero length, hence the exception for size 0.
    if (reserved != 0)
    {
        ::close(descriptor);
        Fail(file, "reserve space for", reserved);
    }
    unsigned char* address = Map(file, descriptor, size, true);
    HandlesPointer handles = MakeHandles();
    handles->descriptor = descriptor;
    return MappedFile(std::move(handles), address, size, true);
}

bool MappedFile::Close()
{
    bool good = true;
    if (address != nullptr)
        good = ::munmap(address, static_cast<size_t>(size)) == 0;
    address = nullptr;
    size = 0;
    // The descriptor is closed even when munmap failed, and good then stays false. A moved-from
    // object has no handles.
    if (handles && handles->descriptor >= 0)
        good = ::close(handles->descriptor) == 0 && good;
    handles.reset();
    return good;
}
}
