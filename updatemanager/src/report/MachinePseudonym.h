#pragma once

#include <optional>
#include <string>

namespace Korvane::UpdateManager
{
// The name one machine's install reports carry for one product, so that a
// server counts machines rather than reports: the first eight bytes of
// SHA-256 over the machine identifier, a byte 1 and the SKU, as 16 lower-case
// hexadecimal digits. Derived apart from the rollout bucket (which hashes
// with a zero byte), it tells no more about the machine than the bucket
// does: the same machine gives the same name for a product on every run, two
// products give unrelated names, and the identifier never leaves the machine.
class MachinePseudonym
{
public:
    static std::string Derive(const std::string& machineIdentifier, const std::string& sku);
    // This machine's pseudonym; nothing when it has no readable identifier.
    static std::optional<std::string> ForThisMachine(const std::string& sku);
};
} // namespace Korvane::UpdateManager
