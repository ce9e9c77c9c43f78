#pragma once

#include <optional>
#include <string>

namespace Korvane::UpdateManager
{
// The machine's rollout bucket for one product, 0 to 999: the first eight
// bytes of SHA-256 over the machine identifier, one zero byte and the SKU,
// read as a big-endian number, modulo 1000. The same machine keeps its bucket
// for a product on every run; two products give unrelated buckets; the
// identifier itself never leaves the machine.
class RolloutBucket
{
public:
    static int Derive(const std::string& machineIdentifier, const std::string& sku);
    // This machine's bucket; nothing when it has no readable identifier.
    static std::optional<int> ForThisMachine(const std::string& sku);
};
} // namespace Korvane::UpdateManager
