#pragma once

#include "updatemanager/src/Md5Digest.h"

#include <boost/filesystem/path.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::UpdateManager
{
// A write buffer in front of an open file: bytes reach the file in large
// blocks and, once hashing has started, each block is also fed to an MD5 on
// a worker thread while the next one fills, so that the checksum of the
// finished file needs no second read. One thread writes; the worker only
// hashes blocks it has been handed.
class HashingFileWriter : public std::streambuf
{
public:
    // file: open for writing and positioned where the bytes go.
    explicit HashingFileWriter(std::ostream& file);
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
        std::vector<char> bytes;
        std::size_t size = 0;
    };

    // Writes the filling block to the file and hands it to the hasher.
    bool flushBlock();
    void hashLoop(boost::filesystem::path keptFile, int64_t keptLength);
    void stopHasher();

    std::ostream& file;
    std::vector<Block> blocks;
    std::size_t filling = 0;
    bool failed = false;
    bool finished = false;
    int64_t written = 0;

    // Shared with the hasher under guard.
    std::mutex guard;
    std::condition_variable changed;
    std::deque<std::size_t> queue;
    bool hashing = false;
    std::size_t outstanding = 0; // blocks queued or being hashed
    bool hashClosing = false;
    bool hashAbandoned = false;
    bool hashOk = true;
    std::thread hasher;

    Md5Digest digest;
    int64_t keptSize = 0;
    std::string digestText;
    int64_t hashedSize = 0;
};
}
