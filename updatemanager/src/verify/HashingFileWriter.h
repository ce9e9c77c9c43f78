#pragma once

#include "updatemanager/src/verify/FileDigest.h"

#include <boost/filesystem/path.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::UpdateManager
{
// A write buffer in front of an open file: bytes reach the file in large
// blocks. Once hashing has started, a worker thread takes each filled block,
// writes it to the file and feeds it to an MD5 while the next ones fill, so
// that the checksum of the finished file needs no second read and the
// caller's thread only receives. With withSha256 the SHA-256 is taken in the
// same pass, beside the MD5 on a thread of its own (FileDigest), and a block
// is free again once both have taken it. Until finish, the file belongs to
// the worker.
class HashingFileWriter : public std::streambuf
{
public:
    // file: open for writing and positioned where the bytes go.
    HashingFileWriter(std::ostream& file, bool withSha256 = false);
    ~HashingFileWriter() override;
    HashingFileWriter(const HashingFileWriter&) = delete;
    HashingFileWriter& operator=(const HashingFileWriter&) = delete;

    // Before the first write: hash the first keptLength bytes of keptFile (the
    // part of a resumed file that stays), then every byte written.
    void startHashing(const boost::filesystem::path& keptFile, int64_t keptLength);
    // Writes what is buffered and waits for the hashing; with wanted false
    // the hashing is abandoned. False when a write failed.
    bool finish(bool wanted = true);

    // After finish: MD5 of the kept part and the written bytes, empty when
    // there is none (no hashing, a failed read or write, abandoned).
    const std::string& checksum() const { return digestText; }
    // After finish: SHA-256 of the same bytes, empty when there is none or
    // it was not asked for.
    const std::string& sha256() const { return sha256Text; }
    // How many bytes that checksum covers.
    int64_t checksumSize() const { return hashedSize; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int_type overflow(int_type c) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;

private:
    struct Block
    {
        std::unique_ptr<char[]> bytes; // left unfilled: a short download touches few pages
        std::size_t size = 0;
    };

    // Points the put area at the filling block, which is made on first use.
    void startFilling();

    // Writes the filling block to the file, or hands it to the worker.
    bool flushBlock();
    // Worker: writes and hashes blocks in the order they were handed over.
    void workLoop(boost::filesystem::path keptFile, int64_t keptLength);

    std::ostream& file;
    std::vector<Block> blocks;
    std::size_t filling = 0;
    std::size_t madeBlocks = 0; // blocks [0, madeBlocks) are in use or free
    bool failed = false;
    bool finished = false;
    bool hashing = false;
    int64_t written = 0;    // bytes written or handed to the worker
    int64_t startPosition = 0; // where the worker's first block goes

    // Shared with the worker under guard.
    std::mutex guard;
    std::condition_variable blocksQueued; // the worker waits on it
    std::condition_variable blocksDone;   // the caller waits on it
    std::deque<std::size_t> queue;        // handed over, in order
    std::vector<std::size_t> freeBlocks;  // written and hashed, reusable
    std::size_t outstanding = 0; // blocks queued or being written
    bool closing = false;
    bool hashAbandoned = false;
    bool hashOk = true;
    bool writeFailed = false;
    std::thread worker;

    FileDigest digest;
    int64_t keptSize = 0;
    std::string digestText;
    std::string sha256Text;
    int64_t hashedSize = 0;
};
}
