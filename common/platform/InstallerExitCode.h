#pragma once

#include <string>

namespace Korvane::Platform
{
// What ran: an installer program (of a maker recognised by its content, or
// a plain one), or a Windows Installer package through msiexec.
enum class InstallerKind
{
    Program,
    MsiPackage,
    InnoSetup,
    Nsis,
    WixBurn,
};

// How an installer's exit code is read.
struct ExitVerdict
{
    bool complete = false;
    // Installed, but the system must be restarted before the product is whole.
    bool restartNeeded = false;
    // What the code means, where its maker documents it; empty otherwise.
    std::string meaning;
};

// Programs: only 0 is complete (a code of a plain program may still carry an
// Inno Setup meaning, for the log). Packages and Burn bundles: 0, and 3010 /
// 1641 (installed, restart needed).
ExitVerdict JudgeExitCode(InstallerKind kind, int exitCode);
}
