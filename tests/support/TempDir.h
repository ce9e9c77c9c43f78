#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvane::Test
{
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const boost::filesystem::path& path() const { return root; }
    boost::filesystem::path operator/(const std::string& name) const { return root / name; }

    // Writes a file (creating its folders) and returns its path.
    boost::filesystem::path WriteFile(const std::string& relative, const std::string& content) const;

private:
    boost::filesystem::path root;
};

std::string ReadFile(const boost::filesystem::path& path);
// Writes an executable shell script ("#!/bin/sh" and body), creating its folders.
void WriteShellScript(const boost::filesystem::path& path, const std::string& body);
}
