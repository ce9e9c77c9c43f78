#pragma once

#include "updatemanager/src/verify/ReleaseStatement.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvane::Releases
{
// The kind an installer is published as: by its name, held to its content
// where the content says what it is.
class InstallerContent
{
public:
    // file: the installer's bytes; fileName: the name it is served under.
    // Throws std::runtime_error when name and content disagree: a name
    // ending in .msi on a file that is not a Windows Installer package, or
    // a package under another name, would be refused or fail on every machine.
    static UpdateManager::ReleaseStatement::Kind KindOf(const boost::filesystem::path& file,
                                                        const std::string& fileName);
};
}
