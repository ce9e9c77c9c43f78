#include "updatemanager/src/install/SafeDecompress.h"

#include "common/CLog.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Zip/SkipCallback.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipLocalFileHeader.h>

#include <cctype>
#include <iterator>

namespace Korvane::UpdateManager
{
namespace
{
using ErrorArgs = std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>;

bool IsLink(const Poco::Path& path)
{
    try
    {
        return Poco::File(path).isLink();
    }
    catch (const Poco::FileException&)
    {
        return false; // not there (yet): nothing to follow
    }
}

bool HasParentSegment(const std::string& name)
{
    std::string::size_type start = 0;
    while (start <= name.size())
    {
        const std::string::size_type end = name.find_first_of("/\\", start);
        const std::string segment = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment == "..")
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}
}

SafeDecompress::SafeDecompress(std::istream& in, const Poco::Path& outputDir)
    : ZipRecordGuard(in), Poco::Zip::Decompress(static_cast<std::istream&>(*this), outputDir, false, false),
      destination(outputDir)
{
    destination.makeAbsolute();
    destination.makeDirectory();
    EError += Poco::delegate(this, &SafeDecompress::onError);
}

SafeDecompress::~SafeDecompress()
{
    EError -= Poco::delegate(this, &SafeDecompress::onError);
}

bool SafeDecompress::UnpackAll()
{
    const Poco::Zip::ZipArchive archive = decompressAllFiles();
    // Each entry is listed again in the central directory at the end; an
    // archive cut off before it ends quietly after its last whole entry.
    const bool whole = std::distance(archive.fileInfoBegin(), archive.fileInfoEnd()) ==
                       std::distance(archive.headerBegin(), archive.headerEnd());
    return whole && unpacked > 0 && failed == 0;
}

std::string SafeDecompress::RefusalReason(const std::string& name, bool directory) const
{
    if (name.empty())
        return "empty name";
    // The file system would end the name at the NUL: not the name checked here.
    if (name.find('\0') != std::string::npos)
        return "NUL in name";
    // Both separators count: a backslash separates folders on Windows.
    if (name[0] == '/' || name[0] == '\\' ||
        (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':'))
        return "absolute path";

    try
    {
        // The entry's path as Decompress will build it, then every part of it
        // that already exists: none may be a link leading elsewhere.
        Poco::Path relative(name);
        if (directory)
            relative.makeDirectory();
        else
            relative.makeFile();
        if (relative.isAbsolute())
            return "absolute path";
        const Poco::Path target(destination, relative);
        const std::string root = destination.toString();
        if (target.toString().compare(0, root.size(), root) != 0)
            return "outside the destination";
        // The path above has its ".." folded away; a name that needs them is
        // refused even when the result stays inside (a backslash is a
        // separator on Windows only).
        if (HasParentSegment(name))
            return "parent folder segment";

        Poco::Path walked(destination);
        for (int i = 0; i < relative.depth(); ++i)
        {
            walked.pushDirectory(relative[i]);
            if (IsLink(walked))
                return "symbolic link in the path";
        }
        if (!directory)
        {
            walked.setFileName(relative.getFileName());
            if (IsLink(walked))
                return "symbolic link in the path";
        }
    }
    catch (const Poco::Exception& e)
    {
        return e.displayText();
    }
    return {};
}

bool SafeDecompress::handleZipEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& hdr)
{
    const std::string& name = hdr.getFileName();
    // isDirectory() looks at the last character, which an empty name lacks.
    const std::string reason = RefusalReason(name, !name.empty() && hdr.isDirectory());
    if (reason.empty())
    {
        const int failedBefore = failed;
        const bool done = Poco::Zip::Decompress::handleZipEntry(zipStream, hdr);
        if (done && failed == failedBefore)
            ++unpacked;
        return done;
    }

    ErrorArgs error(hdr, "refused (" + reason + ")");
    EError.notify(this, error);
    // Step over the entry's data so that the next entry is read from its start.
    Poco::Zip::SkipCallback skip;
    return skip.handleZipEntry(zipStream, hdr);
}

void SafeDecompress::onError(const void*, ErrorArgs& error)
{
    ++failed;
    CLog::Instance()->log("install", LOG_ERROR, "Zip entry ", error.first.getFileName(), ": ", error.second);
}
}
