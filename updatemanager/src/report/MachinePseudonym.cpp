#include "updatemanager/src/report/MachinePseudonym.h"

#include "common/platform/MachineIdentifier.h"

#include <Poco/SHA2Engine.h>

namespace Korvane::UpdateManager
{
std::string MachinePseudonym::Derive(const std::string& machineIdentifier, const std::string& sku)
{
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(machineIdentifier);
    engine.update('\1');
    engine.update(sku);
    const Poco::DigestEngine::Digest& digest = engine.digest();
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i)
    {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

std::optional<std::string> MachinePseudonym::ForThisMachine(const std::string& sku)
{
    std::string identifier;
    if (!Platform::ReadMachineIdentifier(identifier))
        return std::nullopt;
    return Derive(identifier, sku);
}
} // namespace Korvane::UpdateManager
