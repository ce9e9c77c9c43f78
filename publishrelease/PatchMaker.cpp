#include "publishrelease/PatchMaker.h"

#include "common/platform/MappedFile.h"

// For the window limits; no experimental function is called.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>
#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
// Patches are made once and fetched by every user: the smallest is worth the time.
constexpr int kLevel = 19;

void Check(size_t result, const char* what)
{
    if (ZSTD_isError(result))
        throw std::runtime_error(std::string("zstd cannot ") + what + ": " + ZSTD_getErrorName(result));
}
} // namespace

int PatchMaker::WindowLog(uint64_t referenceSize, uint64_t targetSize)
{
    const uint64_t total = referenceSize + targetSize;
    int log = ZSTD_WINDOWLOG_MIN;
    while (log < ZSTD_WINDOWLOG_MAX && (uint64_t{1} << log) < total)
        ++log;
    return log;
}

std::optional<std::string> PatchMaker::Make(const boost::filesystem::path& reference,
                                            const boost::filesystem::path& target, uint64_t limit)
{
    const Platform::MappedFile from = Platform::MappedFile::OpenForReading(reference.native());
    const Platform::MappedFile to = Platform::MappedFile::OpenForReading(target.native());
    if (limit == 0 || to.Size() == 0)
        return std::nullopt;
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!context)
        throw std::runtime_error("zstd cannot make a compression context");
    Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kLevel), "set the level");
    Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1), "match at long distance");
    Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, WindowLog(from.Size(), to.Size())),
          "set the window");
    Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1), "add a checksum");
    if (from.Size() > 0)
        Check(ZSTD_CCtx_refPrefix(context.get(), from.Data(), static_cast<size_t>(from.Size())), "take the reference");
    // Made into a buffer of the limit: what does not fit is not worth keeping.
    std::string patch(static_cast<size_t>(limit - 1), '\0');
    const size_t made =
        ZSTD_compress2(context.get(), patch.data(), patch.size(), to.Data(), static_cast<size_t>(to.Size()));
    if (ZSTD_isError(made) && ZSTD_getErrorCode(made) == ZSTD_error_dstSize_tooSmall)
        return std::nullopt;
    Check(made, "make the patch");
    patch.resize(made);
    return patch;
}
} // namespace Korvane::Releases
