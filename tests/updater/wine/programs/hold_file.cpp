// A Windows program for the updater's run under Wine that plays a virus
// scanner: "hold_file FILE MS" waits until FILE's confirm file appears (the
// download is verified), opens FILE without sharing, holds it MS
// milliseconds and lets go. It writes <KORVANE_WINE_RECORD>\hold.txt:
// "held=early" when it had the file before the installer's record
// (setup.txt) appeared, "held=late" otherwise, then "released".
#include "common/platform/CommandLineWords.h"
#include "common/platform/TextConversion.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Append(const std::wstring& path, const char* text)
{
    FILE* file = _wfopen(path.c_str(), L"ab");
    if (file == nullptr)
        return false;
    const bool written = std::fputs(text, file) >= 0;
    return std::fclose(file) == 0 && written;
}
}

int main()
{
    using namespace Korvane;
    const std::vector<std::string> words = Platform::CommandLineWords();
    const wchar_t* folder = _wgetenv(L"KORVANE_WINE_RECORD");
    if (words.size() != 3 || folder == nullptr || *folder == L'\0')
        return 100;
    const std::wstring file = Platform::FromUtf8(words[1]);
    const DWORD holdMs = static_cast<DWORD>(std::stoul(words[2]));
    const std::wstring record = std::wstring(folder) + L"\\hold.txt";
    const std::wstring installed = std::wstring(folder) + L"\\setup.txt";

    // Bounded like the tests' own patience.
    const ULONGLONG deadline = GetTickCount64() + 240000;
    while (!Exists(file + L".confirm"))
    {
        if (GetTickCount64() > deadline)
            return 101;
        Sleep(1);
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    while ((held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) ==
           INVALID_HANDLE_VALUE)
    {
        if (GetTickCount64() > deadline)
            return 102;
        Sleep(1);
    }
    const bool early = !Exists(installed);
    if (!Append(record, early ? "held=early\n" : "held=late\n"))
        return 103;
    Sleep(holdMs);
    CloseHandle(held);
    return Append(record, "released\n") ? 0 : 104;
}
