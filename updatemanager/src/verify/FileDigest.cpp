#include "updatemanager/src/verify/FileDigest.h"

#include <openssl/evp.h>

#include <new>

namespace Korvane::UpdateManager
{
namespace
{
// Below this a hand-over costs more than the hashing it moves: such pieces
// (a byte-by-byte writer, a file's short tail) are hashed on the caller's thread.
constexpr std::size_t ParallelPieceSize = 16 * 1024;

// Finishes context as lower-case hex and starts it again with type.
std::string FinishHex(EVP_MD_CTX* context, const EVP_MD* type)
{
    static const char* const hex = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_DigestInit_ex(context, type, nullptr);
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

FileDigest::FileDigest(bool withSha256) : md5(EVP_MD_CTX_new())
{
    if (md5 == nullptr)
        throw std::bad_alloc();
    if (withSha256)
    {
        sha256 = EVP_MD_CTX_new();
        if (sha256 == nullptr)
        {
            EVP_MD_CTX_free(md5);
            throw std::bad_alloc();
        }
    }
    reset();
    if (sha256 != nullptr)
    {
        try
        {
            sha256Worker = std::thread([this] { sha256Loop(); });
        }
        catch (...)
        {
            EVP_MD_CTX_free(md5);
            EVP_MD_CTX_free(sha256);
            throw;
        }
    }
}

FileDigest::~FileDigest()
{
    if (sha256Worker.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(guard);
            stopping = true;
        }
        pieceGiven.notify_one();
        sha256Worker.join();
    }
    EVP_MD_CTX_free(md5);
    EVP_MD_CTX_free(sha256);
}

void FileDigest::sha256Loop()
{
    std::unique_lock<std::mutex> lock(guard);
    while (true)
    {
        pieceGiven.wait(lock, [this] { return stopping || piece != nullptr; });
        if (piece == nullptr)
            return;
        const unsigned char* data = piece;
        const std::size_t size = pieceSize;
        lock.unlock();
        EVP_DigestUpdate(sha256, data, size);
        lock.lock();
        piece = nullptr;
        pieceTaken.notify_one();
    }
}

void FileDigest::reset()
{
    // Between updates: the SHA-256 thread holds no piece.
    EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
    if (sha256 != nullptr)
        EVP_DigestInit_ex(sha256, EVP_sha256(), nullptr);
}

void FileDigest::update(const void* data, std::size_t size)
{
    if (sha256 == nullptr || size < ParallelPieceSize)
    {
        EVP_DigestUpdate(md5, data, size);
        if (sha256 != nullptr)
            EVP_DigestUpdate(sha256, data, size);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(guard);
        piece = static_cast<const unsigned char*>(data);
        pieceSize = size;
    }
    pieceGiven.notify_one();
    EVP_DigestUpdate(md5, data, size);
    std::unique_lock<std::mutex> lock(guard);
    pieceTaken.wait(lock, [this] { return piece == nullptr; });
}

std::string FileDigest::hexDigest()
{
    return FinishHex(md5, EVP_md5());
}

std::string FileDigest::sha256HexDigest()
{
    return sha256 != nullptr ? FinishHex(sha256, EVP_sha256()) : std::string();
}
}
