#include "tests/support/NsisInstaller.h"

#include "tests/support/ChildProcess.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <sstream>

namespace fs = boost::filesystem;

namespace Korvane::Test
{
fs::path MakeNsisInstaller(const fs::path& folder, const fs::path& product, bool sixtyFourBit)
{
    const std::string width = sixtyFourBit ? "64" : "32";
    std::ostringstream script;
    script << "Unicode true\n"
           << "Target " << (sixtyFourBit ? "amd64-unicode" : "x86-unicode") << "\n"
           << "Name \"Wine Product\"\n"
           << "OutFile \"" << (folder / "setup.exe").string() << "\"\n"
           << "InstallDir \"$PROGRAMFILES" << width << "\\Wine Product\"\n"
           << "RequestExecutionLevel user\n"
           << "VIProductVersion 2.1.0.0\n"
           << "VIFileVersion 2.1.0.0\n"
           << "VIAddVersionKey /LANG=0 ProductName \"Wine Product\"\n"
           << "VIAddVersionKey /LANG=0 FileDescription \"Wine Product Setup\"\n"
           << "VIAddVersionKey /LANG=0 FileVersion 2.1.0.0\n"
           << "VIAddVersionKey /LANG=0 ProductVersion 2.1.0.0\n"
           << "Page directory\n"
           << "Page instfiles\n"
           << "Section Product\n"
           << "  SetOutPath $INSTDIR\n"
           << "  File /oname=product.exe \"" << product.string() << "\"\n"
           << "  SetRegView " << width << "\n"
           << "  WriteRegStr HKLM \"Software\\Korvane Wine Product\" Version 2.1.0.0\n"
           << "  WriteUninstaller $INSTDIR\\uninstall.exe\n"
           << "SectionEnd\n"
           << "Section Uninstall\n"
           << "  Delete $INSTDIR\\product.exe\n"
           << "  Delete $INSTDIR\\uninstall.exe\n"
           << "  RMDir $INSTDIR\n"
           << "  SetRegView " << width << "\n"
           << "  DeleteRegKey HKLM \"Software\\Korvane Wine Product\"\n"
           << "SectionEnd\n";
    fs::create_directories(folder);
    std::ofstream(fs::path(folder / "setup.nsi").string()) << script.str();
    ChildProcess::Run({"makensis", "-V2", (folder / "setup.nsi").string()}, ChildProcess::InheritedEnvironment());
    return folder / "setup.exe";
}
}
