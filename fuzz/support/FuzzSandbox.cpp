#include "fuzz/support/FuzzSandbox.h"

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = boost::filesystem;

namespace Korvane::Fuzz
{
namespace
{
void RemoveSandbox()
{
    boost::system::error_code ignored;
    fs::remove_all(SandboxFolder(), ignored);
}

std::string MakeSandbox()
{
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("korvane-fuzz-%%%%-%%%%-%%%%");
    fs::create_directories(folder);
    std::atexit(RemoveSandbox);
    return folder.string() + "/";
}
}

const std::string& SandboxFolder()
{
    // Never destroyed: the exit handler that removes the folder still reads it.
    static const std::string* const folder = new std::string(MakeSandbox());
    return *folder;
}

std::string FreshFolder(const std::string& name)
{
    const fs::path folder = fs::path(SandboxFolder()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string() + "/";
}

void WriteFile(const std::string& path, const uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}
}
