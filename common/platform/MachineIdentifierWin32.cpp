#include "common/platform/MachineIdentifier.h"

#include "common/platform/Registry.h"

namespace Korvane::Platform
{
bool ReadMachineIdentifier(std::string& identifier)
{
    // The value lives in the 64-bit view only; a 32-bit process must ask for it.
    std::string text;
    if (!SystemRegistry().ReadString(RegistryRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                                     RegistryView::View64, text) ||
        !UsableMachineIdentifier(text))
        return false;
    identifier = text;
    return true;
}
}
