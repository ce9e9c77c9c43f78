/*
 * Converts between UTF-16 and 8-bit text through the Windows conversion calls. The four public
 * functions differ only in direction and code page; Narrow and Widen do the work in two calls, one
 * to measure and one to fill.
 */
#include "common/platform/TextConversion.h"

#include <windows.h>

namespace Korvane::Platform
{
namespace
{
// Without WC_ERR_INVALID_CHARS / MB_ERR_INVALID_CHARS the system replaces
// invalid input instead of failing.
std::string Narrow(const std::wstring& text, UINT codePage)
{
    // The system call treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // With an explicit length the result counts no terminator, and null characters inside the text
    // are kept.
    const int length = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], length, nullptr, nullptr);
    return out;
}

std::wstring Widen(const std::string& text, UINT codePage)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], length);
    return out;
}
}

std::string ToUtf8(const std::wstring& text)
{
    return Narrow(text, CP_UTF8);
}

std::wstring FromUtf8(const std::string& text)
{
    return Widen(text, CP_UTF8);
}

std::string ToSystemCodePage(const std::wstring& text)
{
    // Characters that the ANSI code page lacks are replaced, so this direction can lose text.
    return Narrow(text, CP_ACP);
}

std::wstring FromSystemCodePage(const std::string& text)
{
    return Widen(text, CP_ACP);
}
}
