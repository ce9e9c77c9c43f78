#include "common/platform/InstallerExitCode.h"

namespace Korvane::Platform
{
namespace
{
// Inno Setup's documented exit codes; other program makers reuse small codes,
// so the log says whose meaning it is.
const char* InnoSetupMeaning(int exitCode)
{
    switch (exitCode)
    {
    case 1:
        return "setup failed to initialize";
    case 2:
        return "the user cancelled before the installation started";
    case 3:
        return "a fatal error while moving to the next installation phase";
    case 4:
        return "a fatal error during the installation";
    case 5:
        return "the user cancelled during the installation";
    case 6:
        return "setup was forcefully terminated by a debugger";
    case 7:
        return "the preparing stage found that setup cannot proceed";
    case 8:
        return "the preparing stage found that setup cannot proceed until the system is restarted";
    default:
        return nullptr;
    }
}

// NSIS's documented exit codes.
const char* NsisMeaning(int exitCode)
{
    switch (exitCode)
    {
    case 1:
        return "the user cancelled the installation";
    case 2:
        return "the installation was aborted by the installer's script";
    default:
        return nullptr;
    }
}

const char* MsiexecMeaning(int exitCode)
{
    switch (exitCode)
    {
    case 1602:
        return "the user cancelled the installation";
    case 1603:
        return "a fatal error during the installation";
    case 1618:
        return "another installation is already in progress";
    case 1619:
        return "the package could not be opened";
    case 1620:
        return "the package is not a valid Windows Installer package";
    case 1625:
        return "the installation is forbidden by system policy";
    case 1638:
        return "another version of this product is already installed";
    case 1641:
        return "installed; the installer has started a restart";
    case 3010:
        return "installed; a restart is required to complete it";
    default:
        return nullptr;
    }
}
}

ExitVerdict JudgeExitCode(InstallerKind kind, int exitCode)
{
    ExitVerdict verdict;
    if (kind == InstallerKind::Program || kind == InstallerKind::InnoSetup)
    {
        verdict.complete = exitCode == 0;
        if (const char* meaning = InnoSetupMeaning(exitCode))
            verdict.meaning = std::string("as an Inno Setup installer: ") + meaning;
        return verdict;
    }
    if (kind == InstallerKind::Nsis)
    {
        verdict.complete = exitCode == 0;
        if (const char* meaning = NsisMeaning(exitCode))
            verdict.meaning = std::string("NSIS: ") + meaning;
        return verdict;
    }
    // Burn bundles end with the codes of the packages they install.
    verdict.restartNeeded = exitCode == 3010 || exitCode == 1641;
    verdict.complete = exitCode == 0 || verdict.restartNeeded;
    if (const char* meaning = MsiexecMeaning(exitCode))
        verdict.meaning = meaning;
    return verdict;
}
}
