// Records how it was started, for the suites that start it: its raw command
// line, the words the platform layer splits it into and its module path go to
// the file named by KORVANE_PROBE_OUT; it then exits with KORVANE_PROBE_EXIT.
#include "common/platform/CommandLineWords.h"
#include "common/platform/ModulePath.h"
#include "common/platform/TextConversion.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
    using namespace Korvane;

    std::string report = "command=" + Platform::ToUtf8(GetCommandLineW()) + "\n";
    report += "module=" + GetDyLibFullPath() + "\n";
    for (const std::string& word : Platform::CommandLineWords())
        report += "word=" + word + "\n";

    const wchar_t* output = _wgetenv(L"KORVANE_PROBE_OUT");
    if (output != nullptr && *output != L'\0')
    {
        // Written aside and moved into place, so a waiting reader never sees half of it.
        const std::wstring partial = std::wstring(output) + L".partial";
        FILE* file = _wfopen(partial.c_str(), L"wb");
        if (file == nullptr)
            return 100;
        std::fwrite(report.data(), 1, report.size(), file);
        std::fclose(file);
        if (!MoveFileExW(partial.c_str(), output, MOVEFILE_REPLACE_EXISTING))
            return 101;
    }
    const wchar_t* exitCode = _wgetenv(L"KORVANE_PROBE_EXIT");
    return exitCode != nullptr ? _wtoi(exitCode) : 0;
}
