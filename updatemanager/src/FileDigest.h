#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace Korvane::UpdateManager
{
// Running MD5, and SHA-256 when asked for, (OpenSSL's) over bytes fed in any
// number of pieces: one pass over an installer gives both.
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
    evp_md_ctx_st* md5;
    evp_md_ctx_st* sha256 = nullptr;
};
}
