#pragma once

#include "releasefolder/ReleaseRecord.h"
#include "releasefolder/ReleaseSigningKey.h"

#include <ostream>
#include <string>

namespace Korvane::Releases
{
// Signs a release as the step down from a newer one, so that updaters that
// installed the newer one take it: the release a rollback restores, the one
// served around a partial rollout or a halt.
class StepDownSigning
{
public:
    // Makes fallback the signed step down from version `from`, keeping its
    // plain signature. Nothing for an unsigned fallback, or one already signed
    // as the step down from `from` or a newer version. Without a key, says on
    // warnings what the machines on `from` will do, and changes nothing.
    static void Sign(ReleaseRecord& fallback, const std::string& from, const ReleaseSigningKey* key,
                     std::ostream& warnings);
    // The same for the release a partial rollout or halt of current serves
    // instead (current's previous), when current is signed.
    static void SignFallbackOf(ReleaseRecord& current, const ReleaseSigningKey* key, std::ostream& warnings);
    // Whether SignFallbackOf has something to sign for current.
    static bool FallbackNeedsSigning(const ReleaseRecord& current);

private:
    static bool SignedAsStepDownFrom(const ReleaseRecord& fallback, const std::string& from);
};
} // namespace Korvane::Releases
