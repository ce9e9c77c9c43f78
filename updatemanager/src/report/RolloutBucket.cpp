#include "updatemanager/src/report/RolloutBucket.h"

#include "common/platform/MachineIdentifier.h"

#include <Poco/SHA2Engine.h>

#include <cstdint>

namespace Korvane::UpdateManager
{
int RolloutBucket::Derive(const std::string& machineIdentifier, const std::string& sku)
{
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(machineIdentifier);
    engine.update('\0');
    engine.update(sku);
    const Poco::DigestEngine::Digest& digest = engine.digest();
    uint64_t number = 0;
    for (std::size_t i = 0; i < 8; ++i)
        number = (number << 8) | digest[i];
    return static_cast<int>(number % 1000);
}

std::optional<int> RolloutBucket::ForThisMachine(const std::string& sku)
{
    std::string identifier;
    if (!Platform::ReadMachineIdentifier(identifier))
        return std::nullopt;
    return Derive(identifier, sku);
}
} // namespace Korvane::UpdateManager
