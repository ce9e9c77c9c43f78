/*
 * Converts between UTF-8 and wide text in which one wchar_t holds a whole character. Each
 * direction works character by character and puts U+FFFD in place of what is invalid, so a
 * conversion does not fail. The system code page is UTF-8 here, so that pair forwards to the
 * other.
 */
#include "common/platform/TextConversion.h"

namespace Korvane::Platform
{
namespace
{
constexpr char32_t kReplacement = 0xFFFD;

// Surrogates (0xD800 to 0xDFFF) are no characters of their own and have no valid UTF-8 form.
bool IsScalarValue(char32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Expects a scalar value; ToUtf8 checks that first. U+20AC takes three bytes: 0xE0 | 2, 0x80 | 2
// and 0x80 | 0x2C, that is E2 82 AC.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one character at text[i], advancing i. An ill-formed sequence
// yields one replacement character per maximal invalid prefix.
char32_t DecodeUtf8(const std::string& text, size_t& i)
{
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    // The caller must make sure that i is inside the text.
    const unsigned char lead = byte(i++);
    if (lead < 0x80)
        return lead;
    size_t length = 0;
    char32_t c = 0;
    // Allowed range of the second byte excludes overlong forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms; they and stray continuation bytes fall
    // through to the replacement.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 1;
        c = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 2;
        c = lead & 0x0F;
        // E0 80 would encode a value below 0x800 and ED A0 a surrogate, so the second byte is
        // narrowed for these two leads.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 3;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    else
        return kReplacement;
    for (size_t k = 0; k < length; ++k)
    {
        if (i >= text.size())
            return kReplacement;
        const unsigned char next = byte(i);
        // The offending byte is not consumed, so it starts the next character: E2 82 41 gives
        // U+FFFD and then "A".
        if (next < (k == 0 ? low : 0x80) || next > (k == 0 ? high : 0xBF))
            return kReplacement;
        c = (c << 6) | (next & 0x3F);
        ++i;
    }
    return c;
}
}

std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text)
    {
        const auto c = static_cast<char32_t>(w);
        AppendUtf8(out, IsScalarValue(c) ? c : kReplacement);
    }
    return out;
}

std::wstring FromUtf8(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    // No increment here: DecodeUtf8 moves i on by at least one byte, which ends the loop.
    for (size_t i = 0; i < text.size();)
        out += static_cast<wchar_t>(DecodeUtf8(text, i));
    return out;
}

std::string ToSystemCodePage(const std::wstring& text)
{
    return ToUtf8(text);
}

std::wstring FromSystemCodePage(const std::string& text)
{
    return FromUtf8(text);
}
}
