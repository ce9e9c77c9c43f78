#pragma once

#include "releasefolder/ReleaseRecord.h"
#include "releasefolder/ReleaseSigningKey.h"
#include "updatemanager/src/verify/ReleaseStatement.h"

namespace Korvane::Releases
{
// The statement a release record states, and its signing: the one place
// that maps a record's members to the signed lines.
class RecordStatement
{
public:
    // Throws std::runtime_error when the record names no kind the updater knows.
    static UpdateManager::ReleaseStatement Of(const ReleaseRecord& record);
    // Signs the record's statement into "signature" and, when it has
    // extension lines, its extended statement into "signature_v2" (cleared
    // otherwise). Throws std::runtime_error when the release cannot be stated.
    static void Sign(ReleaseRecord& record, const ReleaseSigningKey& key);
};
} // namespace Korvane::Releases
