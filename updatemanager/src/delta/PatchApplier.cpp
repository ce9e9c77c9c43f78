#include "updatemanager/src/delta/PatchApplier.h"

#include "common/platform/MappedFile.h"

// For the output buffer the decoder uses as its window in place; the
// parameter goes through the stable ZSTD_DCtx_setParameter.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <memory>
#include <stdexcept>
#include <vector>

namespace fs = boost::filesystem;

namespace Korvane::UpdateManager
{
namespace
{
constexpr std::size_t kPatchPiece = 1 << 20;
// Reference and output together, mapped at once, in a 32-bit process.
constexpr uint64_t kMaxMapped32 = uint64_t{1} << 30;

std::string Decode(const Platform::MappedFile& reference, const fs::path& patch, Platform::MappedFile& output,
                   const PatchApplier::Progress& progress)
{
    const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!context)
        return "no memory for the decoder";
    // The output is the window, so no window buffer is allocated whatever
    // the window the patch asks for.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1)))
        return "the decoder refuses its settings";
    if (reference.Size() > 0 &&
        ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), reference.Data(), static_cast<size_t>(reference.Size()))))
        return "the decoder refuses the reference";

    fs::ifstream in(patch, std::ios::binary);
    if (!in)
        return "cannot read the patch";
    std::vector<char> piece(kPatchPiece);
    ZSTD_outBuffer out{output.WritableData(), static_cast<size_t>(output.Size()), 0};
    size_t pending = 1; // what zstd still expects; 0 at the end of a frame
    bool any = false;
    while (in)
    {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0)
            break;
        any = true;
        ZSTD_inBuffer input{piece.data(), got, 0};
        while (input.pos < input.size)
        {
            const size_t before = input.pos;
            const size_t made = out.pos;
            pending = ZSTD_decompressStream(context.get(), &out, &input);
            if (ZSTD_isError(pending) && ZSTD_getErrorCode(pending) == ZSTD_error_dstSize_tooSmall)
                return "the patch makes more than the announced size";
            if (ZSTD_isError(pending))
                return std::string("the patch does not decode: ") + ZSTD_getErrorName(pending);
            // Nothing taken and nothing made: the output is full and the patch wants more.
            if (input.pos == before && out.pos == made)
                return "the patch makes more than the announced size";
        }
        if (progress && !progress(out.size == 0 ? 1.0 : static_cast<double>(out.pos) / static_cast<double>(out.size)))
            return "stopped";
    }
    if (in.bad())
        return "cannot read the patch";
    if (!any || pending != 0)
        return "the patch ends early";
    if (out.pos != out.size)
        return "the patch makes " + std::to_string(out.pos) + " bytes, not the announced " + std::to_string(out.size);
    return "";
}
}

bool PatchApplier::FitsAddressSpace(uint64_t referenceSize, uint64_t outputSize)
{
    if (sizeof(void*) > 4)
        return true;
    return referenceSize <= kMaxMapped32 && outputSize <= kMaxMapped32 - referenceSize;
}

std::string PatchApplier::Apply(const fs::path& reference, const fs::path& patch, const fs::path& output,
                                uint64_t outputSize, const Progress& progress)
{
    std::string failure;
    try
    {
        const Platform::MappedFile from = Platform::MappedFile::OpenForReading(reference.native());
        if (outputSize == 0)
            failure = "no size announced";
        else if (!FitsAddressSpace(from.Size(), outputSize))
            failure = "reference and installer together are too large to map in this process";
        else
        {
            Platform::MappedFile to = Platform::MappedFile::CreateForWriting(output.native(), outputSize);
            failure = Decode(from, patch, to, progress);
            // Not synced to the disk: the file is checked again before any use.
            if (failure.empty() && !to.Close())
                failure = "cannot write " + output.string();
        }
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    if (!failure.empty())
    {
        boost::system::error_code ignored;
        fs::remove(output, ignored);
    }
    return failure;
}
}
