#pragma once

#include "updatemanager/src/scanner/VersionFinder.h"

#include <string>

namespace Korvane::UpdateManager
{
// Reads the version resource of one file.
class FileVersionFinder : public VersionFinder
{
public:
    explicit FileVersionFinder(std::wstring path);
    ~FileVersionFinder() override = default;

    bool FindVersion(std::string& version, bool& fileExists) const override;

    const std::wstring& Path() const { return path; }

    // Whether anything exists at a path in the system code page; a
    // file-system error counts as nothing.
    static bool Exists(const std::string& narrowPath);

protected:
    std::string NarrowPath() const;

    std::wstring path;
};
}
