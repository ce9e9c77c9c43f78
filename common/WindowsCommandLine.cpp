#include "common/WindowsCommandLine.h"

namespace Korvane
{
namespace
{
bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}
}

std::vector<std::wstring> WindowsCommandLine::Split(const std::wstring& text)
{
    std::vector<std::wstring> words;
    std::size_t at = 0;
    while (true)
    {
        while (at < text.size() && IsBlank(text[at]))
            ++at;
        if (at == text.size())
            return words;
        std::wstring word;
        // 0: outside quotes, 1: inside; a run of quotes counts on from there.
        int quotes = 0;
        while (at < text.size() && !(quotes == 0 && IsBlank(text[at])))
        {
            if (text[at] == L'\\')
            {
                std::size_t backslashes = 0;
                while (at < text.size() && text[at] == L'\\')
                {
                    ++backslashes;
                    ++at;
                }
                if (at < text.size() && text[at] == L'"')
                {
                    word.append(backslashes / 2, L'\\');
                    if (backslashes % 2 == 1)
                    {
                        word.push_back(L'"');
                        ++at;
                    }
                }
                else
                    word.append(backslashes, L'\\');
                continue;
            }
            if (text[at] != L'"')
            {
                word.push_back(text[at++]);
                continue;
            }
            ++quotes;
            ++at;
            while (at < text.size() && text[at] == L'"')
            {
                if (++quotes == 3)
                {
                    word.push_back(L'"');
                    quotes = 0;
                }
                ++at;
            }
            if (quotes == 2)
                quotes = 0;
        }
        words.push_back(word);
    }
}
}
