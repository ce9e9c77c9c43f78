#pragma once

#include <string>

namespace Korvane::Platform
{
enum class RegistryRoot
{
    CurrentUser,
    LocalMachine,
    ClassesRoot,
};

enum class RegistryView
{
    View64,  // the 64-bit view (KEY_WOW64_64KEY)
    Default, // the process's own view
};

// Read access to registry string values. The system implementation reads the
// Windows registry; where there is none every read fails. Tests substitute it.
class IRegistry
{
public:
    virtual ~IRegistry() = default;

    // Reads a REG_SZ value of at most 4096 bytes, converted to 8-bit text in the
    // system code page. Any other type, a missing key or value, or a longer
    // value fails.
    virtual bool ReadString(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                            RegistryView view, std::string& value) const = 0;
};

const IRegistry& SystemRegistry();
}
