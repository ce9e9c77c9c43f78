#pragma once

#include <Poco/Path.h>
#include "updatemanager/src/install/ZipRecordGuard.h"

#include <Poco/Zip/Decompress.h>

#include <istream>
#include <string>
#include <utility>

namespace Korvane::UpdateManager
{
// Unpacks a zip archive like Poco's Decompress (folders kept, incomplete files
// removed), but skips every entry that would land outside the destination:
// absolute names, ".." segments, and paths through a symbolic link already in
// the destination. A skipped or failed entry is logged on "install"; the other
// entries still unpack, but the archive then counts as not installed. The
// archive is read through a ZipRecordGuard, made before the reader.
class SafeDecompress : protected ZipRecordGuard, public Poco::Zip::Decompress
{
public:
    SafeDecompress(std::istream& in, const Poco::Path& outputDir);
    ~SafeDecompress() override;

    // Unpacks every entry; true only when the archive was whole, at least one
    // entry was unpacked and none failed or was refused.
    bool UnpackAll();

    bool handleZipEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& hdr) override;

private:
    // Empty when an entry of this name stays inside the destination, else why not.
    std::string RefusalReason(const std::string& name, bool directory) const;
    void onError(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>& error);

    Poco::Path destination;
    int unpacked = 0;
    int failed = 0;
};
}
