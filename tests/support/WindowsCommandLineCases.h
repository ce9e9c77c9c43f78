#pragma once

#include <string>
#include <vector>

namespace Korvane::Test
{
// Words after a program's own on a Windows command line and what Windows
// splits them into: read on Windows through CommandLineToArgvW and compared
// with WindowsCommandLine::Split everywhere.
struct WindowsCommandLineCase
{
    std::wstring text;
    std::vector<std::wstring> words;
};

inline const std::vector<WindowsCommandLineCase>& WindowsCommandLineCases()
{
    static const std::vector<WindowsCommandLineCase> cases = {
        {L"", {}},
        {L"   \t ", {}},
        {L"/S", {L"/S"}},
        {L"/VERYSILENT /SUPPRESSMSGBOXES  /NORESTART", {L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/NORESTART"}},
        {L"\t/quiet\t/norestart ", {L"/quiet", L"/norestart"}},
        {L"/DIR=\"C:\\Program Files\\x\" /LOG", {L"/DIR=C:\\Program Files\\x", L"/LOG"}},
        {L"\"/D=C:\\a b\"", {L"/D=C:\\a b"}},
        {L"a \"\" b", {L"a", L"", L"b"}},
        {L"C:\\dir\\ \\\\server\\share", {L"C:\\dir\\", L"\\\\server\\share"}},
        {L"\"a\\\"b\" c\\\\\"d e\"", {L"a\"b", L"c\\d e"}},
        {L"\\\\\\\"x", {L"\\\"x"}},
        {L"\"a\"\"b c\"", {L"a\"b", L"c"}},
        {L"\"\"\"quoted\"\"\"", {L"\"quoted\""}},
        {L"\"unclosed word", {L"unclosed word"}},
        {L"& calc.exe | echo >x", {L"&", L"calc.exe", L"|", L"echo", L">x"}},
        {L"/LANG=fran\u00e7ais \u65e5\u672c", {L"/LANG=fran\u00e7ais", L"\u65e5\u672c"}},
    };
    return cases;
}
}
