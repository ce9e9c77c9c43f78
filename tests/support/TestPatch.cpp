#include "tests/support/TestPatch.h"

#include <zstd.h>

#include <stdexcept>

namespace Korvane::Test
{
std::string MakeTestPatch(const std::string& reference, const std::string& target)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 27);
    ZSTD_CCtx_refPrefix(context, reference.data(), reference.size());
    std::string patch(ZSTD_compressBound(target.size()), '\0');
    const size_t made = ZSTD_compress2(context, patch.data(), patch.size(), target.data(), target.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(made))
        throw std::runtime_error(ZSTD_getErrorName(made));
    patch.resize(made);
    return patch;
}
}
