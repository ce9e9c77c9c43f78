#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace Korvane::UpdateManager
{
// Running MD5 (OpenSSL's) over bytes fed in any number of pieces.
class Md5Digest
{
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    void update(const void* data, std::size_t size);
    // Digest of everything fed so far as 32 lower-case hex digits; the digest
    // starts afresh afterwards.
    std::string hexDigest();
    // Forgets everything fed so far.
    void reset();

private:
    evp_md_ctx_st* context;
};
}
