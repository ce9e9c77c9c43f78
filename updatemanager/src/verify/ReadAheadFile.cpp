#include "updatemanager/src/verify/ReadAheadFile.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <memory>

namespace fs = boost::filesystem;

namespace Korvane::UpdateManager
{
namespace
{
// Large reads: one system call per block, and the caller works on warm data.
constexpr std::size_t BlockSize = 256 * 1024;
}

ReadAheadFile::ReadAheadFile(const fs::path& path, int64_t length)
{
    boost::system::error_code error;
    if (!fs::exists(path, error) || error)
        return;
    auto in = std::make_unique<fs::ifstream>(path, std::ios::binary);
    if (!*in)
        return;
    opened = true;
    for (Block& block : blocks)
        block.bytes.resize(BlockSize);
    worker = std::thread([this, stream = std::move(in), length]() mutable {
        int64_t left = length;
        bool bad = false;
        while (left != 0)
        {
            std::size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(guard);
                // A block is free when it is neither ready nor held by the caller.
                changed.wait(lock, [this] { return stopping || filled + (holding ? 1 : 0) < 2; });
                if (stopping)
                    return;
                index = reading;
            }
            Block& block = blocks[index];
            const std::size_t want =
                left < 0 ? block.bytes.size() : static_cast<std::size_t>(std::min<int64_t>(left, BlockSize));
            stream->read(block.bytes.data(), static_cast<std::streamsize>(want));
            const std::streamsize got = stream->gcount();
            // A failed read is a file-system error, not the end of the file.
            bad = stream->bad();
            if (got <= 0 || bad)
                break;
            block.size = static_cast<std::size_t>(got);
            if (left > 0)
                left -= got;
            std::lock_guard<std::mutex> lock(guard);
            reading = (reading + 1) % 2;
            ++filled;
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(guard);
        ended = true;
        readFailed = bad || left > 0;
        changed.notify_all();
    });
}

ReadAheadFile::~ReadAheadFile()
{
    {
        std::lock_guard<std::mutex> lock(guard);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
}

std::pair<const char*, std::size_t> ReadAheadFile::next()
{
    std::unique_lock<std::mutex> lock(guard);
    if (holding)
    {
        // The block handed out last is free again.
        holding = false;
        taking = (taking + 1) % 2;
        changed.notify_all();
    }
    changed.wait(lock, [this] { return filled > 0 || ended || !opened; });
    if (filled == 0)
        return {nullptr, 0};
    --filled;
    holding = true;
    return {blocks[taking].bytes.data(), blocks[taking].size};
}
}
