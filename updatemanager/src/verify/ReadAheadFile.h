#pragma once

#include <boost/filesystem/path.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Korvane::UpdateManager
{
// Reads a file from its start in large blocks on a worker thread, one block
// ahead of the caller, so that reading overlaps whatever the caller does
// with the block before. One caller thread.
class ReadAheadFile
{
public:
    // Reads the first length bytes (all when length is negative).
    ReadAheadFile(const boost::filesystem::path& path, int64_t length);
    ~ReadAheadFile();
    ReadAheadFile(const ReadAheadFile&) = delete;
    ReadAheadFile& operator=(const ReadAheadFile&) = delete;

    bool isOpen() const { return opened; }
    // The next block (data, size); size 0 at the end. Valid until the next call.
    std::pair<const char*, std::size_t> next();
    // After the end: true when a read failed or the file held fewer bytes.
    bool failed() const { return readFailed; }

private:
    struct Block
    {
        std::vector<char> bytes;
        std::size_t size = 0;
    };

    void readLoop(const boost::filesystem::path& path, int64_t length);

    std::mutex guard;
    std::condition_variable changed;
    Block blocks[2];
    std::size_t filled = 0;  // blocks ready for the caller (0 to 2)
    std::size_t reading = 0; // the block the worker fills next
    std::size_t taking = 0;  // the block the caller takes next
    bool holding = false;    // the caller still uses the block it took last
    bool ended = false;
    bool stopping = false;
    bool opened = false;
    bool readFailed = false;
    std::thread worker;
};
}
