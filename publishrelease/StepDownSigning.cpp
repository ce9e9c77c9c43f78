#include "publishrelease/StepDownSigning.h"

#include "releasefolder/RecordStatement.h"
#include "updatemanager/src/product/Version.h"

namespace Korvane::Releases
{
void StepDownSigning::Sign(ReleaseRecord& fallback, const std::string& from, const ReleaseSigningKey* key,
                           std::ostream& warnings)
{
    if (fallback.signature.empty() || SignedAsStepDownFrom(fallback, from))
        return;
    if (key == nullptr)
    {
        warnings << "publish-release: warning: " << fallback.sku << " " << fallback.version << " on "
                 << fallback.channel << " is not signed as the step down from " << from
                 << ": updaters that installed " << from
                 << " refuse it; give --signing-key to sign that step down" << std::endl;
        return;
    }
    fallback.extensions.stepDownFrom = from;
    RecordStatement::SignExtensions(fallback, *key);
}

bool StepDownSigning::SignedAsStepDownFrom(const ReleaseRecord& fallback, const std::string& from)
{
    const std::string& signedFrom = fallback.extensions.stepDownFrom;
    return !signedFrom.empty() && !fallback.extendedSignature.empty() && !UpdateManager::IsOlderVersion(signedFrom, from);
}

bool StepDownSigning::FallbackNeedsSigning(const ReleaseRecord& current)
{
    return !current.signature.empty() && current.previous && !current.rollout.IsFull() &&
           !current.previous->signature.empty() && !SignedAsStepDownFrom(*current.previous, current.version);
}

void StepDownSigning::SignFallbackOf(ReleaseRecord& current, const ReleaseSigningKey* key, std::ostream& warnings)
{
    if (FallbackNeedsSigning(current))
        Sign(*current.previous, current.version, key, warnings);
}
} // namespace Korvane::Releases
