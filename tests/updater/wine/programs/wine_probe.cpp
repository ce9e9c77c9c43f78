// A Windows program for the updater's run under Wine, in two roles by the
// name it is started under. Each start appends its raw command line, its
// words and its module path to <KORVANE_WINE_RECORD>\<name>.txt, then an
// empty line. Started as "setup" it is the test product's installer: it also
// installs the product (writes installed\product.txt with "2.0" there) and
// exits with KORVANE_WINE_SETUP_EXIT (0 when unset) — without installing
// when that is not 0.
#include "common/platform/CommandLineWords.h"
#include "common/platform/TextConversion.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
bool Append(const std::wstring& path, const std::string& text)
{
    FILE* file = _wfopen(path.c_str(), L"ab");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}
}

int main()
{
    using namespace Korvane;

    const wchar_t* folder = _wgetenv(L"KORVANE_WINE_RECORD");
    if (folder == nullptr || *folder == L'\0')
        return 100;
    const std::wstring record(folder);

    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring name(module);
    name = name.substr(name.find_last_of(L'\\') + 1);
    name = name.substr(0, name.find_last_of(L'.'));

    std::string report = "command=" + Platform::ToUtf8(GetCommandLineW()) + "\n";
    report += "module=" + Platform::ToUtf8(module) + "\n";
    for (const std::string& word : Platform::CommandLineWords())
        report += "word=" + word + "\n";
    if (!Append(record + L"\\" + name + L".txt", report + "\n"))
        return 101;

    if (name != L"setup")
        return 0;
    const wchar_t* exitText = _wgetenv(L"KORVANE_WINE_SETUP_EXIT");
    const int exitCode = exitText != nullptr ? _wtoi(exitText) : 0;
    if (exitCode != 0)
        return exitCode;
    const std::wstring target = record + L"\\installed";
    CreateDirectoryW(target.c_str(), nullptr);
    return Append(target + L"\\product.txt", "2.0\n") ? 0 : 102;
}
