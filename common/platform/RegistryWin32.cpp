/*
 * Reads REG_SZ values from the Windows registry and hands them out as ANSI text. ReadString opens
 * the key, copies the value into a fixed buffer, closes the key and only then checks and converts
 * what it got. SystemRegistry returns one object without state of its own.
 */
#include "common/platform/Registry.h"

#include <windows.h>

namespace Korvane::Platform
{
namespace
{
constexpr DWORD kValueBufferBytes = 4096;
constexpr int kTextBufferBytes = 2048;

HKEY RootKey(RegistryRoot root)
{
    switch (root)
    {
    case RegistryRoot::CurrentUser:
        return HKEY_CURRENT_USER;
    case RegistryRoot::LocalMachine:
        return HKEY_LOCAL_MACHINE;
    case RegistryRoot::ClassesRoot:
        break;
    }
    return HKEY_CLASSES_ROOT;
}

class WindowsRegistry final : public IRegistry
{
public:
    bool ReadString(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName, RegistryView view,
                    std::string& value) const override
    {
        const REGSAM access = view == RegistryView::View64 ? (KEY_READ | KEY_WOW64_64KEY) : KEY_READ;
        HKEY key = nullptr;
        if (RegOpenKeyExW(RootKey(root), subKey.c_str(), 0, access, &key) != ERROR_SUCCESS)
            return false;
        // 4096 bytes make 2048 UTF-16 units; a larger value makes the query fail instead of being
        // cut short.
        WCHAR data[kValueBufferBytes / sizeof(WCHAR)];
        DWORD type = 0;
        DWORD size = kValueBufferBytes;
        const LONG status =
            RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        // Closed before the checks, so that no return below leaves the key open.
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || type != REG_SZ)
            return false;

        // The stored text need not end with a terminator; count up to the first one.
        size_t length = 0;
        // The query has set size to the bytes stored, so 10 bytes give 5 units to scan.
        const size_t units = size / sizeof(WCHAR);
        while (length < units && data[length] != L'\0')
            ++length;
        // An empty value is a success; the conversion below would report a zero length as an
        // error.
        if (length == 0)
        {
            value.clear();
            return true;
        }
        char text[kTextBufferBytes];
        const int bytes = WideCharToMultiByte(CP_ACP, 0, data, static_cast<int>(length), text, kTextBufferBytes - 1,
                                              nullptr, nullptr);
        if (bytes <= 0)
            return false;
        value.assign(text, static_cast<size_t>(bytes));
        return true;
    }
};
}

const IRegistry& SystemRegistry()
{
    static const WindowsRegistry registry;
    return registry;
}
}
