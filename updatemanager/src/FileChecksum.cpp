#include "updatemanager/src/FileChecksum.h"

#include <Poco/DigestEngine.h>
#include <Poco/DigestStream.h>
#include <Poco/MD5Engine.h>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Korvane::UpdateManager
{
std::string computeChecksum(const fs::path& path)
{
    boost::system::error_code error;
    if (!fs::exists(path, error) || error)
        return {};

    fs::ifstream in(path, std::ios::binary);
    if (!in)
        return {};

    Poco::MD5Engine md5;
    Poco::DigestOutputStream digest(md5);
    char block[8192];
    while (in)
    {
        in.read(block, sizeof(block));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        digest.write(block, got);
        if (!digest)
            break;
    }
    // A failed read is a file-system error, not the end of the file.
    if (in.bad())
        return {};
    digest.flush();
    return Poco::DigestEngine::digestToHex(md5.digest());
}

int64_t fileSize(const fs::path& path)
{
    boost::system::error_code error;
    if (!fs::exists(path, error) || error)
        return 0;
    const boost::uintmax_t size = fs::file_size(path, error);
    if (error)
        return 0;
    return static_cast<int64_t>(size);
}
}
