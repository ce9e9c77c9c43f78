/*
 * Replaces a file in one step, so readers of its name find the old content or the new. Write and
 * Copy both create a Temporary, append the bytes and call Commit last. An exception before the
 * rename leaves the target alone, and the destructor then removes the temporary file.
 */
#include "releasefolder/AtomicFile.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
namespace
{
// Reads errno, so call it straight after the call that failed.
std::runtime_error Failure(const std::string& what, const fs::path& path)
{
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// Makes a finished rename survive a power loss as well.
void SyncFolder(const fs::path& folder)
{
    // A failure here is ignored, because the rename has already taken effect and cannot be undone.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}
} // namespace

// An exclusive hidden file beside the target, removed unless committed.
class AtomicFile::Temporary
{
public:
    explicit Temporary(const fs::path& target) : target(target)
    {
        fs::create_directories(target.parent_path());
        // Another random name is tried only when the last one was taken; errors such as a missing
        // permission would just repeat, so they end the loop.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
        {
            path = target.parent_path() / fs::unique_path("." + target.filename().string() + ".tmp-%%%%%%%%");
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0)
            throw Failure("cannot create a temporary file for", target);
    }
    ~Temporary()
    {
        if (fd >= 0)
            ::close(fd);
        if (!committed)
            ::unlink(path.c_str());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    void Append(const char* data, std::size_t size)
    {
        while (size > 0)
        {
            // The kernel may take fewer bytes than offered, so the loop moves on by what was
            // written.
            const ssize_t written = ::write(fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw Failure("cannot write", path);
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    void Commit()
    {
        // Flushed before the rename, or a crash could leave the final name on a file whose data
        // never reached the disk.
        if (::fsync(fd) != 0)
            throw Failure("cannot flush", path);
        const int closing = fd;
        // Cleared before closing, so that the destructor does not close the descriptor again when
        // close reports an error.
        fd = -1;
        if (::close(closing) != 0)
            throw Failure("cannot close", path);
        if (::rename(path.c_str(), target.c_str()) != 0)
            throw Failure("cannot rename to", target);
        committed = true;
        SyncFolder(target.parent_path());
    }

private:
    fs::path target;
    fs::path path;
    int fd = -1;
    bool committed = false;
};

void AtomicFile::Write(const fs::path& target, const std::string& content)
{
    Temporary file(target);
    file.Append(content.data(), content.size());
    file.Commit();
}

void AtomicFile::Copy(const fs::path& source, const fs::path& target)
{
    std::ifstream in(source.string(), std::ios::binary);
    if (!in)
        throw Failure("cannot read", source);
    Temporary file(target);
    char buffer[65536];
    // The last block is usually short and makes read fail, yet gcount still holds its bytes:
    // 100000 bytes arrive as 65536, then 34464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        file.Append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        throw Failure("cannot read", source);
    file.Commit();
}
} // namespace Korvane::Releases
