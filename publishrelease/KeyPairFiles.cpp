#include "publishrelease/KeyPairFiles.h"

#include <openssl/crypto.h>

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
ReleaseSigningKey KeyPairFiles::Create(const fs::path& folder)
{
    const fs::path privateFile = folder / "release-key.pem";
    const fs::path publicFile = folder / "release-key.pub";
    boost::system::error_code error;
    if (fs::exists(privateFile, error) || fs::exists(publicFile, error))
        throw std::runtime_error("a key already exists in " + folder.string() + "; not replacing it");
    fs::create_directories(folder, error);
    if (error)
        throw std::runtime_error("cannot create " + folder.string() + ": " + error.message());

    const ReleaseSigningKey key = ReleaseSigningKey::Generate();
    std::string pem = key.PrivatePem();
    try
    {
        WriteNew(privateFile, pem, 0600);
    }
    catch (...)
    {
        OPENSSL_cleanse(pem.data(), pem.size());
        throw;
    }
    OPENSSL_cleanse(pem.data(), pem.size());
    WriteNew(publicFile, key.PublicKey() + "\n", 0644);
    return key;
}

void KeyPairFiles::WriteNew(const fs::path& file, const std::string& content, unsigned mode)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < content.size())
    {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            throw std::runtime_error("cannot write " + file.string() + ": " + reason);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
    {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot write " + file.string() + ": " + reason);
    }
    if (::close(fd) != 0)
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
}
} // namespace Korvane::Releases
