/*
 * Maps whole files through a Win32 file handle and a mapping object, both kept in Handles. The
 * factories open the file, settle its size and let Map create the mapping object and the view.
 * Once the file is open, a failure closes the handles with CloseAll before Fail throws; Close
 * unmaps the view and uses CloseAll too.
 */
#include "common/platform/MappedFile.h"

#include "common/platform/TextConversion.h"

#include <windows.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace Korvane::Platform
{
struct MappedFile::Handles
{
    // The empty values differ because CreateFileW reports failure as INVALID_HANDLE_VALUE and
    // CreateFileMappingW as null.
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
};

namespace
{
[[noreturn]] void Fail(const MappedFile::NativePath& file, const char* what, DWORD error)
{
    throw std::runtime_error("cannot " + std::string(what) + " " + ToUtf8(file) + ": error " +
                             std::to_string(error));
}

// Resets both fields, so a second call closes nothing twice. Callers need it before they throw, as
// the deleter from MakeHandles frees only the struct.
void CloseAll(MappedFile::Handles& handles)
{
    if (handles.mapping != nullptr)
        CloseHandle(handles.mapping);
    if (handles.file != INVALID_HANDLE_VALUE)
        CloseHandle(handles.file);
    handles.mapping = nullptr;
    handles.file = INVALID_HANDLE_VALUE;
}

unsigned char* Map(const MappedFile::NativePath& file, MappedFile::Handles& handles, uint64_t size, bool writable)
{
    // CreateFileMappingW fails for an empty file, so none is made and the address stays null.
    if (size == 0)
        return nullptr;
    // Matters to a 32-bit process, where SIZE_T is narrower than size.
    if (size > std::numeric_limits<SIZE_T>::max())
    {
        CloseAll(handles);
        Fail(file, "map", ERROR_NOT_ENOUGH_MEMORY);
    }
    // The size is passed as two 32-bit halves: 0x180000000 becomes 1 and 0x80000000.
    handles.mapping = CreateFileMappingW(handles.file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                                         static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
    if (handles.mapping == nullptr)
    {
        const DWORD error = GetLastError();
        CloseAll(handles);
        Fail(file, "map", error);
    }
    void* address = MapViewOfFile(handles.mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0,
                                  static_cast<SIZE_T>(size));
    if (address == nullptr)
    {
        // Taken before CloseAll, whose CloseHandle calls may change it.
        const DWORD error = GetLastError();
        CloseAll(handles);
        Fail(file, "map", error);
    }
    return static_cast<unsigned char*>(address);
}
}

MappedFile::HandlesPointer MappedFile::MakeHandles()
{
    return HandlesPointer(new Handles, [](Handles* handles) { delete handles; });
}

MappedFile MappedFile::OpenForReading(const MappedFile::NativePath& file)
{
    HandlesPointer handles = MakeHandles();
    // While this handle is open, others may read the file but not open it for writing.
    handles->file = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handles->file == INVALID_HANDLE_VALUE)
        Fail(file, "open", GetLastError());
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handles->file, &length) || GetFileType(handles->file) != FILE_TYPE_DISK)
    {
        const DWORD error = GetLastError();
        CloseAll(*handles);
        Fail(file, "read", error);
    }
    const auto size = static_cast<uint64_t>(length.QuadPart);
    unsigned char* address = Map(file, *handles, size, false);
    return MappedFile(std::move(handles), address, size, false);
}

MappedFile MappedFile::CreateForWriting(const MappedFile::NativePath& file, uint64_t size)
{
    HandlesPointer handles = MakeHandles();
    // PAGE_READWRITE needs read access as well as write access. Share mode 0 keeps every other
    // open out until the handle is closed.
    handles->file = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handles->file == INVALID_HANDLE_VALUE)
        Fail(file, "create", GetLastError());
    // Setting the end allocates the space, so a write through the mapping
    // cannot fail for want of it.
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    // A size beyond LONGLONG would be negative in QuadPart, so it is refused before the file
    // pointer moves.
    if (size > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max()) ||
        !SetFilePointerEx(handles->file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(handles->file))
    {
        const DWORD error = GetLastError();
        CloseAll(*handles);
        Fail(file, "reserve space for", error);
    }
    unsigned char* address = Map(file, *handles, size, true);
    return MappedFile(std::move(handles), address, size, true);
}

bool MappedFile::Close()
{
    bool good = true;
    if (address != nullptr)
        good = UnmapViewOfFile(address) != 0;
    address = nullptr;
    size = 0;
    // Null after a move or an earlier Close, which makes repeated calls harmless.
    if (handles)
        CloseAll(*handles);
    handles.reset();
    return good;
}
}
