// The command line a process was started with, split by CommandLineToArgvW's
// rules and converted to UTF-8, read back from a probe child.
#include "common/platform/CommandLineWords.h"
#include "Win32TestSupport.h"

#include <gtest/gtest.h>

using namespace Korvane;
using namespace Korvane::Test;

namespace
{
struct WordsCase
{
    const char* name;
    const wchar_t* arguments; // what follows the quoted program path
    std::vector<std::string> words;

    friend void PrintTo(const WordsCase& c, std::ostream* out) { *out << c.name; }
};

class CommandLineWordsTest : public testing::TestWithParam<WordsCase>
{
};

TEST_P(CommandLineWordsTest, SplitsTheRawCommandLine)
{
    const WordsCase& c = GetParam();
    ProbeEnvironment probe;
    const std::wstring program = ProgramPath(L"probe");
    const std::wstring commandLine = L"\"" + program + L"\" " + c.arguments;

    ASSERT_EQ(0, RunWithCommandLine(program, commandLine));
    ProbeReport report;
    ASSERT_TRUE(ReadProbeReport(probe.output, report));

    EXPECT_EQ(Platform::ToUtf8(commandLine), report.commandLine);
    std::vector<std::string> expected{Platform::ToUtf8(program)};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(expected, report.words);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLineWordsTest,
    testing::Values(
        WordsCase{"SpacesQuotesAndEmptyWords", L"a \"b c\"  \"\" d \"\"", {"a", "b c", "", "d", ""}},
        WordsCase{"TabsSeparateToo", L"\tone\t\ttwo ", {"one", "two"}},
        // \" is a literal quote; backslashes not before a quote stay as they are;
        // 2n backslashes before a quote become n and the quote delimits.
        WordsCase{"BackslashesAndEscapedQuotes",
                  L"\"say \\\"hi\\\"\" C:\\dir\\ \"end\\\\\" x\\\\\\\"y",
                  {"say \"hi\"", "C:\\dir\\", "end\\", "x\\\"y"}},
        WordsCase{"OptionWordsAreOrdinaryWords", L"--product-sku \"\" -- \"/Apps/My App.exe\"",
                  {"--product-sku", "", "--", "/Apps/My App.exe"}},
        WordsCase{"NonAsciiBecomesUtf8", L"\"Gr\u00fc\u00dfe \u65e5\u672c\" \U0001F600",
                  {u8"Gr\u00fc\u00dfe \u65e5\u672c", u8"\U0001F600"}}),
    [](const testing::TestParamInfo<WordsCase>& info) { return info.param.name; });
}
