// A zip installer unpacked into its folder. Beyond the sanitizers' findings,
// the run aborts when anything lands outside that folder.
#include "fuzz/support/FuzzSandbox.h"
#include "updatemanager/src/install/SafeDecompress.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Zip/ZipLocalFileHeader.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace sfs = std::filesystem;
using Korvane::UpdateManager::SafeDecompress;

namespace
{
// Remembers every entry name the unpacker is handed.
class RecordingDecompress : public SafeDecompress
{
public:
    using SafeDecompress::SafeDecompress;

    bool handleZipEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& hdr) override
    {
        names.push_back(hdr.getFileName());
        return SafeDecompress::handleZipEntry(zipStream, hdr);
    }

    std::vector<std::string> names;
};

[[noreturn]] void Escaped(const std::string& what)
{
    std::fprintf(stderr, "zip entry landed outside its folder: %s\n", what.c_str());
    std::abort();
}

bool IsWithin(const sfs::path& path, const sfs::path& folder)
{
    const auto [mismatch, unused] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    (void)unused;
    return mismatch == folder.end();
}
}

// "~/" in an entry name means the home folder to the path parser: it is put
// inside the sandbox, where any file that reaches it is seen.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string home = Korvane::Fuzz::SandboxFolder() + "zip/home";
    sfs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const sfs::path root = Korvane::Fuzz::FreshFolder("zip");
    const sfs::path home = root / "home";
    const sfs::path destination = root / "a" / "b" / "out";
    sfs::create_directories(home);
    sfs::create_directories(destination);
    const auto started = sfs::file_time_type::clock::now();

    std::istringstream archive(std::string(reinterpret_cast<const char*>(data), size));
    RecordingDecompress unpack(archive, Poco::Path(destination.string() + "/"));
    try
    {
        (void)unpack.UnpackAll();
    }
    catch (const Poco::Exception&)
    {
    }
    catch (const std::exception&)
    {
    }

    // Only the destination's own folders, and what is inside it, may exist.
    for (auto it = sfs::recursive_directory_iterator(root); it != sfs::recursive_directory_iterator(); ++it)
    {
        const sfs::path& path = it->path();
        if (path == home || path == root / "a" || path == root / "a" / "b" || IsWithin(path, destination))
            continue;
        Escaped(path.string());
    }
    // An absolute name must not have made or changed that file.
    for (const std::string& name : unpack.names)
    {
        if (name.empty() || name.find('\0') != std::string::npos || name[0] != '/')
            continue;
        std::error_code error;
        const sfs::file_status status = sfs::symlink_status(name, error);
        if (error || !sfs::is_regular_file(status))
            continue;
        const auto written = sfs::last_write_time(name, error);
        if (!error && written >= started)
            Escaped(name);
    }
    return 0;
}
