/*
 * Lets a test plant registry values with Set, hand the object to code that takes an IRegistry, and
 * afterwards check in reads which places were asked for and in what order.
 */
#pragma once

#include "common/platform/Registry.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace Korvane::Test
{
// An in-memory registry with two views and typed values. Only REG_SZ values
// can be read as strings, as in the real registry. Remembers every read.
class FakeRegistry : public Platform::IRegistry
{
public:
    enum class Type
    {
        String,       // REG_SZ
        ExpandString, // REG_EXPAND_SZ
        DWord,        // REG_DWORD
    };

    struct Read
    {
        Platform::RegistryRoot root;
        std::wstring subKey;
        std::wstring valueName;
        Platform::RegistryView view;
    };

    void Set(Platform::RegistryRoot root, Platform::RegistryView view, const std::wstring& subKey,
             const std::wstring& valueName, const std::string& value, Type type = Type::String)
    {
        // A second Set for the same place replaces both value and type. Names must match exactly,
        // letter case included, unlike in the Windows registry.
        values[{root, view, subKey, valueName}] = {type, value};
    }

    bool ReadString(Platform::RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                    Platform::RegistryView view, std::string& value) const override
    {
        // Noted before the lookup, so failed reads are in the list too.
        reads.push_back({root, subKey, valueName, view});
        const auto found = values.find({root, view, subKey, valueName});
        // On failure the caller's value keeps what it held before.
        if (found == values.end() || found->second.first != Type::String)
            return false;
        value = found->second.second;
        return true;
    }

    // Mutable because ReadString is const but still has to record.
    mutable std::vector<Read> reads;

private:
    using Location = std::tuple<Platform::RegistryRoot, Platform::RegistryView, std::wstring, std::wstring>;
    std::map<Location, std::pair<Type, std::string>> values;
};
}
