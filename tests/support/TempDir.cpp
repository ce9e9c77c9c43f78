/*
 * Gives tests a scratch folder with a random name and helpers to write and read files in binary
 * mode, so bytes stay unchanged.
 */
#include "tests/support/TempDir.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Korvane::Test
{
TempDir::TempDir() : root(fs::temp_directory_path() / fs::unique_path("korvane-test-%%%%-%%%%-%%%%"))
{
    fs::create_directories(root);
}

TempDir::~TempDir()
{
    // The error code overload keeps a failed removal from throwing out of the destructor.
    boost::system::error_code ignored;
    fs::remove_all(root, ignored);
}

fs::path TempDir::WriteFile(const std::string& relative, const std::string& content) const
{
    const fs::path file = root / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file;
}

void WriteShellScript(const fs::path& path, const std::string& body)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes the file at the end of this statement, before anyone can run the
    // script.
    std::ofstream(path.string(), std::ios::binary) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::owner_all | fs::group_read | fs::group_exe | fs::others_read | fs::others_exe);
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
}
