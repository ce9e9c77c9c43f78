#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Korvane::Platform
{
// A whole file mapped into memory, so that large files are read and written
// through the page cache instead of private memory. Move-only; unmaps and
// closes on destruction. An empty file maps to no address and size 0.
class MappedFile
{
public:
    // A path in the system's own form (boost::filesystem::path::native()):
    // wide on Windows, bytes elsewhere.
#ifdef _WIN32
    using NativePath = std::wstring;
#else
    using NativePath = std::string;
#endif

    // Maps an existing file read-only. Throws std::runtime_error.
    static MappedFile OpenForReading(const NativePath& file);
    // Creates (or truncates) file with exactly size bytes, its disk space
    // reserved so that writes through the mapping cannot fail for want of it,
    // and maps it for writing. Throws std::runtime_error.
    static MappedFile CreateForWriting(const NativePath& file, uint64_t size);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    const unsigned char* Data() const { return address; }
    // Only for a file mapped for writing.
    unsigned char* WritableData() { return writable ? address : nullptr; }
    uint64_t Size() const { return size; }
    // Unmaps and closes now; true when a writable mapping reached the file.
    bool Close();

private:
public:
    struct Handles; // the system's, defined beside each system's calls

private:
    // Deleted where Handles is complete.
    using HandlesPointer = std::unique_ptr<Handles, void (*)(Handles*)>;
    static HandlesPointer MakeHandles();
    MappedFile(HandlesPointer handles, unsigned char* address, uint64_t size, bool writable);

    HandlesPointer handles;
    unsigned char* address = nullptr;
    uint64_t size = 0;
    bool writable = false;
};
}
