#include "updatemanager/src/Md5Digest.h"

#include <openssl/evp.h>

#include <new>

namespace Korvane::UpdateManager
{
Md5Digest::Md5Digest() : context(EVP_MD_CTX_new())
{
    if (context == nullptr)
        throw std::bad_alloc();
    reset();
}

Md5Digest::~Md5Digest()
{
    EVP_MD_CTX_free(context);
}

void Md5Digest::reset()
{
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
}

void Md5Digest::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(context, data, size);
}

std::string Md5Digest::hexDigest()
{
    static const char* const hex = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    reset();
    std::string text;
    text.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i)
    {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}
}
