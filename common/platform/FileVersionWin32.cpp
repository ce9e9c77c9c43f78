#include "common/platform/FileVersion.h"
#include "common/platform/TextConversion.h"

#include <windows.h>

#include <vector>

namespace Korvane
{
bool GetFileVersion(const std::string& path, std::string& version)
{
    // The path is in the ANSI code page, so it is widened through it; a
    // byte-by-byte widening would only find ASCII paths.
    const std::wstring widePath = Platform::FromSystemCodePage(path);
    if (widePath.empty())
        return false;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(widePath.c_str(), &handle);
    if (size == 0)
        return false;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(widePath.c_str(), 0, size, data.data()))
        return false;
    void* block = nullptr;
    UINT blockSize = 0;
    if (!VerQueryValueW(data.data(), L"\\", &block, &blockSize) || block == nullptr ||
        blockSize < sizeof(VS_FIXEDFILEINFO))
        return false;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
    if (fixed->dwSignature != VS_FFI_SIGNATURE)
        return false;
    version = FormatFileVersion(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    return true;
}
}
