#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

struct evp_md_ctx_st;

namespace Korvane::UpdateManager
{
// Running MD5, and SHA-256 when asked for, (OpenSSL's) over bytes fed in any
// number of pieces: one pass over an installer gives both. With both, the
// SHA-256 of a large piece is taken on a thread of its own while the caller
// takes the MD5, so the pair costs about what the slower one costs alone;
// update returns when both have taken the piece, so the caller's bytes are
// never held longer than the call.
class FileDigest
{
public:
    explicit FileDigest(bool withSha256 = false);
    ~FileDigest();
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;

    void update(const void* data, std::size_t size);
    // MD5 of everything fed so far as 32 lower-case hex digits; the MD5
    // starts afresh afterwards.
    std::string hexDigest();
    // SHA-256 of everything fed so far as 64 lower-case hex digits, empty
    // when it was not asked for; it starts afresh afterwards.
    std::string sha256HexDigest();
    bool hasSha256() const { return sha256 != nullptr; }
    // Forgets everything fed so far.
    void reset();

private:
    // The SHA-256 thread: hashes each handed-over piece, then says so.
    void sha256Loop();

    evp_md_ctx_st* md5;
    evp_md_ctx_st* sha256 = nullptr;

    std::mutex guard;
    std::condition_variable pieceGiven; // the SHA-256 thread waits on it
    std::condition_variable pieceTaken; // update waits on it
    const unsigned char* piece = nullptr; // handed over and not yet hashed
    std::size_t pieceSize = 0;
    bool stopping = false;
    std::thread sha256Worker;
};
}
