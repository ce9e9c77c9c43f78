#include "updatemanager/src/verify/HashingFileWriter.h"

#include "updatemanager/src/verify/FileChecksum.h"

#include <algorithm>
#include <cstring>

namespace Korvane::UpdateManager
{
namespace
{
// Few system calls, and still cheap for the kernel: much larger writes to the
// page cache cost it more per byte, not less.
constexpr std::size_t BlockSize = 128 * 1024;
// Blocks fill while earlier ones are written and hashed; a deep pool lets the
// threads trade long turns on few CPUs: when every block is out the caller
// sleeps until half of them are free again, not until the next one is.
// Blocks are made only when none is free, so a short download touches few.
constexpr std::size_t WorkerBlocks = 12;
}

HashingFileWriter::HashingFileWriter(std::ostream& file, bool withSha256)
    : file(file), failed(!file), digest(withSha256)
{
    blocks.resize(1);
    startFilling();
}

void HashingFileWriter::startFilling()
{
    Block& block = blocks[filling];
    if (!block.bytes)
        block.bytes.reset(new char[BlockSize]);
    setp(block.bytes.get(), block.bytes.get() + BlockSize);
}

HashingFileWriter::~HashingFileWriter()
{
    finish(false);
}

void HashingFileWriter::startHashing(const boost::filesystem::path& keptFile, int64_t keptLength)
{
    // Only from the start: what was written before would be missing.
    if (hashing || failed || finished || written > 0 || pptr() != pbase())
        return;
    const pos_type position = file.tellp();
    if (position == pos_type(off_type(-1)))
    {
        failed = true;
        return;
    }
    startPosition = static_cast<int64_t>(position);
    blocks.resize(WorkerBlocks);
    madeBlocks = 1;
    keptSize = std::max<int64_t>(keptLength, 0);
    hashing = true;
    worker = std::thread([this, keptFile] { workLoop(keptFile, keptSize); });
}

void HashingFileWriter::workLoop(boost::filesystem::path keptFile, int64_t keptLength)
{
    bool hashGood = true;
    if (keptLength > 0)
        hashGood = feedChecksum(keptFile, keptLength, digest, [this] {
            std::lock_guard<std::mutex> lock(guard);
            return !hashAbandoned;
        });

    std::unique_lock<std::mutex> lock(guard);
    hashOk = hashGood;
    while (true)
    {
        blocksQueued.wait(lock, [this] { return closing || !queue.empty(); });
        if (queue.empty())
            return;
        const std::size_t index = queue.front();
        queue.pop_front();
        // Handed-over bytes reach the file even when the checksum is abandoned.
        const bool writeGood = !writeFailed;
        const bool hashWanted = hashOk && !hashAbandoned;
        lock.unlock();
        const Block& block = blocks[index];
        bool wrote = false;
        if (writeGood)
        {
            file.write(block.bytes.get(), static_cast<std::streamsize>(block.size));
            wrote = static_cast<bool>(file);
        }
        if (wrote && hashWanted)
            digest.update(block.bytes.get(), block.size);
        lock.lock();
        writeFailed = writeFailed || !wrote;
        --outstanding;
        freeBlocks.push_back(index);
        if (freeBlocks.size() >= blocks.size() / 2 || outstanding == 0)
            blocksDone.notify_one();
    }
}

bool HashingFileWriter::flushBlock()
{
    Block& block = blocks[filling];
    block.size = static_cast<std::size_t>(pptr() - pbase());
    if (block.size > 0 && !failed)
    {
        written += static_cast<int64_t>(block.size);
        if (!hashing)
        {
            file.write(block.bytes.get(), static_cast<std::streamsize>(block.size));
            failed = !file;
        }
        else
        {
            std::unique_lock<std::mutex> lock(guard);
            queue.push_back(filling);
            ++outstanding;
            if (queue.size() == 1)
                blocksQueued.notify_one();
            if (freeBlocks.empty() && madeBlocks < blocks.size())
                filling = madeBlocks++;
            else
            {
                if (freeBlocks.empty())
                    blocksDone.wait(lock, [this] { return freeBlocks.size() >= blocks.size() / 2; });
                // The most recently used block: its pages are in memory.
                filling = freeBlocks.back();
                freeBlocks.pop_back();
            }
            // A failed write shows a few blocks late; the caller stops then.
            failed = writeFailed;
        }
    }
    startFilling();
    return !failed;
}

std::streamsize HashingFileWriter::xsputn(const char* data, std::streamsize size)
{
    std::streamsize done = 0;
    while (done < size && !failed)
    {
        if (pptr() == epptr() && !flushBlock())
            break;
        const auto room = static_cast<std::streamsize>(epptr() - pptr());
        const std::streamsize n = std::min(size - done, room);
        std::memcpy(pptr(), data + done, static_cast<std::size_t>(n));
        pbump(static_cast<int>(n));
        done += n;
    }
    return done;
}

HashingFileWriter::int_type HashingFileWriter::overflow(int_type c)
{
    if (failed || (pptr() == epptr() && !flushBlock()))
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int HashingFileWriter::sync()
{
    if (!flushBlock())
        return -1;
    if (hashing && !finished)
    {
        // Every handed-over block written; the worker then waits for the next.
        std::unique_lock<std::mutex> lock(guard);
        blocksDone.wait(lock, [this] { return outstanding == 0; });
        failed = writeFailed;
        if (failed)
            return -1;
        file.flush();
    }
    else
        file.flush();
    failed = failed || !file;
    return failed ? -1 : 0;
}

HashingFileWriter::pos_type HashingFileWriter::seekoff(off_type offset, std::ios_base::seekdir way,
                                                       std::ios_base::openmode which)
{
    // Only telling the position is supported.
    if (failed || offset != 0 || way != std::ios_base::cur || (which & std::ios_base::out) == 0)
        return pos_type(off_type(-1));
    const auto buffered = static_cast<off_type>(pptr() - pbase());
    // The worker may be using the file: its position is known without it.
    if (hashing)
        return pos_type(static_cast<off_type>(startPosition + written) + buffered);
    const pos_type base = file.tellp();
    if (base == pos_type(off_type(-1)))
        return base;
    return base + buffered;
}

bool HashingFileWriter::finish(bool wanted)
{
    if (finished)
        return !failed;
    // The bytes go to the file whatever happens to the checksum.
    flushBlock();
    finished = true;
    if (hashing)
    {
        {
            std::lock_guard<std::mutex> lock(guard);
            closing = true;
            if (!wanted || failed)
                hashAbandoned = true;
        }
        blocksQueued.notify_one();
        worker.join();
        failed = failed || writeFailed;
    }
    if (!failed)
    {
        file.flush();
        failed = !file;
    }
    if (hashing && !hashAbandoned && hashOk && !failed)
    {
        digestText = digest.hexDigest();
        sha256Text = digest.sha256HexDigest();
        hashedSize = keptSize + written;
    }
    return !failed;
}
}
