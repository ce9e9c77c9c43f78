#pragma once

#include "common/platform/InstallerStarter.h"
#include "updatemanager/src/install/Installer.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace Korvane::UpdateManager
{
// A Windows Installer package: a compound file, installed by the system's
// msiexec rather than started itself.
class MsiPackage
{
public:
    // The first 8 bytes of every compound file.
    static const std::string Signature;

    enum class Content
    {
        Package,
        NotAPackage,
        Unreadable,
    };
    static Content Examine(const boost::filesystem::path& file);

    // msiexec's words: msiexec, /i and the package, each in double quotes
    // (Windows paths hold none) so that spaces, '&' and any letter stay in one
    // word; then, when silent, silentWords (Platform::CommandLinePieces) or
    // "/qn /norestart" when there are none; then extra as given.
    static std::vector<std::wstring> MsiexecWords(const std::wstring& msiexec, const std::wstring& package,
                                                  bool silent, const std::string& silentWords,
                                                  const std::wstring& extra);

    // Installs installer.filePath through msiexec, after making sure it is a
    // package: anything else is refused before it runs. True when complete.
    static bool Install(Installer& installer, Platform::InstallerStarter& starter);
};
}
