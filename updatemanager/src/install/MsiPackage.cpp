#include "updatemanager/src/install/MsiPackage.h"

#include "common/CLog.h"
#include "common/SystemPath.h"
#include "common/platform/CommandLinePieces.h"
#include "common/platform/SystemProgram.h"
#include "common/platform/TextConversion.h"
#include "updatemanager/src/install/InstallerLaunch.h"

#include <boost/filesystem/fstream.hpp>

namespace fs = boost::filesystem;

namespace Korvane::UpdateManager
{
const std::string MsiPackage::Signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

MsiPackage::Content MsiPackage::Examine(const fs::path& file)
{
    fs::ifstream in(file, std::ios::binary);
    if (!in)
        return Content::Unreadable;
    std::string head(Signature.size(), '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    if (in.gcount() != static_cast<std::streamsize>(head.size()) && !in.eof())
        return Content::Unreadable;
    return head == Signature ? Content::Package : Content::NotAPackage;
}

std::vector<std::wstring> MsiPackage::MsiexecWords(const std::wstring& msiexec, const std::wstring& package,
                                                   bool silent, const std::string& silentWords,
                                                   const std::wstring& extra)
{
    std::vector<std::wstring> words = {L"\"" + msiexec + L"\"", L"/i", L"\"" + package + L"\""};
    if (silent && !silentWords.empty())
    {
        const std::vector<std::wstring> pieces = Platform::CommandLinePieces(Platform::FromUtf8(silentWords));
        words.insert(words.end(), pieces.begin(), pieces.end());
    }
    else if (silent)
    {
        words.emplace_back(L"/qn");
        words.emplace_back(L"/norestart");
    }
    if (!extra.empty())
        words.push_back(extra);
    return words;
}

bool MsiPackage::Install(Installer& installer, Platform::InstallerStarter& starter)
{
    CLog* log = CLog::Instance();
    const std::string shown = Platform::ToUtf8(installer.filePath);
    log->log("install", LOG_INFO, "Open", installer.silent ? " silent" : "", " installer ", shown, " with msiexec");
    const std::wstring extra = Platform::FromUtf8(installer.installerArguments);
    installer.installerArguments.clear();

    // A scanner reading a fresh download holds it for a moment, as it would
    // hold a program's start.
    Content content = Examine(SystemPath(installer.filePath));
    for (int attempt = 1; content == Content::Unreadable &&
                          Platform::DecideNextStart(Platform::StartFailure::FileInUse, attempt, false) ==
                              Platform::NextStart::AgainAfterPause;
         ++attempt)
    {
        starter.Pause(Platform::StartRetryPause);
        content = Examine(SystemPath(installer.filePath));
    }
    if (content != Content::Package)
    {
        log->log("install", LOG_ERROR, "Refused to install ", shown, ": ",
                 content == Content::Unreadable ? "it cannot be read"
                                                : "it is named as a Windows Installer package but is none");
        return false;
    }
    const std::wstring msiexec = Platform::SystemProgram(L"msiexec.exe");
    if (msiexec.empty())
    {
        log->log("install", LOG_ERROR, "Cannot install ", shown, ": this system has no msiexec");
        return false;
    }
    Platform::InstallerCommand command;
    command.program = msiexec;
    command.words = MsiexecWords(msiexec, installer.filePath, installer.silent, installer.silentWords, extra);
    int exitCode = -1;
    const bool complete = InstallerLaunch::RunAndJudge(
        starter, command, [] { return Platform::InstallerKind::MsiPackage; }, exitCode);
    installer.exitCode.store(exitCode);
    return complete;
}
}
