#include "publishrelease/SilentStart.h"

#include "updatemanager/src/install/InstallerMaker.h"
#include "updatemanager/src/install/SilentWords.h"

#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
using Platform::InstallerKind;

// How each maker's installers are named for the maker, and their documented
// switches for a start without any window or question.
struct Maker
{
    const char* phrase;
    const char* words;
};

Maker MakerOf(InstallerKind kind)
{
    switch (kind)
    {
    case InstallerKind::Nsis:
        return {"an NSIS installer", "/S"};
    case InstallerKind::InnoSetup:
        return {"an Inno Setup installer", "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART"};
    case InstallerKind::WixBurn:
        return {"a WiX Burn bundle", "/quiet /norestart"};
    case InstallerKind::Program:
    case InstallerKind::MsiPackage:
        break;
    }
    return {"an installer of no kind recognised (NSIS, Inno Setup, WiX Burn)", ""};
}
} // namespace

SilentStart SilentStart::Choose(const boost::filesystem::path& file, UpdateManager::ReleaseStatement::Kind kind,
                                const std::string& given)
{
    using Kind = UpdateManager::ReleaseStatement::Kind;
    const std::string fromOption = "the words of --silent-args, " + given;
    SilentStart start;
    start.words = given;
    if (kind == Kind::Zip)
    {
        if (!given.empty())
            throw std::runtime_error("--silent-args does not go with a zip archive, which the updater unpacks");
        start.description = "a zip archive, which the updater unpacks";
        return start;
    }
    if (kind == Kind::Msi)
    {
        start.description = "a Windows Installer package, installed by msiexec with " +
                            (given.empty() ? std::string("/qn /norestart") : fromOption);
        return start;
    }
    const Maker maker = MakerOf(UpdateManager::InstallerMaker::RecogniseFile(file));
    if (given.empty())
        start.words = maker.words;
    start.description = std::string(maker.phrase) + ", started silently with " +
                        (!given.empty()       ? fromOption
                         : start.words.empty() ? std::string(UpdateManager::SilentWords::Default) +
                                                    "; give its own words with --silent-args"
                                              : start.words);
    return start;
}
} // namespace Korvane::Releases
