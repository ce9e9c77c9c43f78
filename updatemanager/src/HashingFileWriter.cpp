#include "updatemanager/src/HashingFileWriter.h"

#include "updatemanager/src/FileChecksum.h"

#include <algorithm>
#include <cstring>

namespace Korvane::UpdateManager
{
namespace
{
// Few system calls, and still cheap for the kernel: much larger writes to the
// page cache cost it more per byte, not less.
constexpr std::size_t BlockSize = 128 * 1024;
// One block fills while those before it are hashed; the rest absorb jitter.
constexpr std::size_t HashingBlocks = 4;
}

HashingFileWriter::HashingFileWriter(std::ostream& file) : file(file), failed(!file)
{
    blocks.resize(1);
    blocks[0].bytes.resize(BlockSize);
    setp(blocks[0].bytes.data(), blocks[0].bytes.data() + BlockSize);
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
    blocks.resize(HashingBlocks);
    for (Block& block : blocks)
        block.bytes.resize(BlockSize);
    setp(blocks[filling].bytes.data(), blocks[filling].bytes.data() + BlockSize);
    keptSize = std::max<int64_t>(keptLength, 0);
    hashing = true;
    hasher = std::thread([this, keptFile] { hashLoop(keptFile, keptSize); });
}

void HashingFileWriter::hashLoop(boost::filesystem::path keptFile, int64_t keptLength)
{
    bool ok = true;
    if (keptLength > 0)
        ok = feedChecksum(keptFile, keptLength, digest, [this] {
            std::lock_guard<std::mutex> lock(guard);
            return !hashAbandoned;
        });

    std::unique_lock<std::mutex> lock(guard);
    hashOk = ok;
    while (true)
    {
        changed.wait(lock, [this] { return hashAbandoned || hashClosing || !queue.empty(); });
        if (hashAbandoned || queue.empty())
            return;
        const std::size_t index = queue.front();
        queue.pop_front();
        lock.unlock();
        if (ok)
            digest.update(blocks[index].bytes.data(), blocks[index].size);
        lock.lock();
        --outstanding;
        changed.notify_all();
    }
}

bool HashingFileWriter::flushBlock()
{
    Block& block = blocks[filling];
    block.size = static_cast<std::size_t>(pptr() - pbase());
    if (block.size > 0 && !failed)
    {
        file.write(block.bytes.data(), static_cast<std::streamsize>(block.size));
        if (!file)
            failed = true;
        written += static_cast<int64_t>(block.size);
        if (hashing && !failed)
        {
            std::unique_lock<std::mutex> lock(guard);
            queue.push_back(filling);
            ++outstanding;
            changed.notify_all();
            // The next block in the ring is free once fewer than all are out.
            changed.wait(lock, [this] { return outstanding < blocks.size(); });
            filling = (filling + 1) % blocks.size();
        }
    }
    setp(blocks[filling].bytes.data(), blocks[filling].bytes.data() + BlockSize);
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
    const pos_type base = file.tellp();
    if (base == pos_type(off_type(-1)))
        return base;
    return base + static_cast<off_type>(pptr() - pbase());
}

bool HashingFileWriter::finish(bool wanted)
{
    if (finished)
        return !failed;
    // The bytes go to the file whatever happens to the checksum.
    flushBlock();
    if (!failed)
    {
        file.flush();
        failed = !file;
    }
    finished = true;
    if (!hashing)
        return !failed;

    {
        std::lock_guard<std::mutex> lock(guard);
        if (wanted && !failed)
            hashClosing = true;
        else
            hashAbandoned = true;
    }
    changed.notify_all();
    hasher.join();
    if (!hashAbandoned && hashOk && !failed)
    {
        digestText = digest.hexDigest();
        hashedSize = keptSize + written;
    }
    return !failed;
}
}
