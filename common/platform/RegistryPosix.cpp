/*
 * Stands in for the registry on systems that have none: the one shared object fails each read and
 * leaves the caller's value untouched.
 */
#include "common/platform/Registry.h"

namespace Korvane::Platform
{
namespace
{
// No registry here: every value is missing.
class NoRegistry final : public IRegistry
{
public:
    bool ReadString(RegistryRoot, const std::wstring&, const std::wstring&, RegistryView, std::string&) const override
    {
        return false;
    }
};
}

const IRegistry& SystemRegistry()
{
    static const NoRegistry registry;
    return registry;
}
}
