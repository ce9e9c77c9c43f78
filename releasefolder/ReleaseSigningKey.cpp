#include "releasefolder/ReleaseSigningKey.h"

#include "updatemanager/src/parse/StrictBase64.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
namespace
{
std::string OpenSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

ReleaseSigningKey::ReleaseSigningKey(evp_pkey_st* key) : key(key, &EVP_PKEY_free) {}

ReleaseSigningKey ReleaseSigningKey::Load(const fs::path& file)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(file.string().c_str(), "r"), &BIO_free);
    if (!in)
        throw std::runtime_error("cannot read the signing key " + file.string() + ": " + std::strerror(errno));
    return Read(in.get(), file.string());
}

ReleaseSigningKey ReleaseSigningKey::FromPem(const std::string& pem, const std::string& source)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                 &BIO_free);
    if (!in)
        throw std::runtime_error("cannot read the signing key " + source);
    return Read(in.get(), source);
}

ReleaseSigningKey ReleaseSigningKey::Read(bio_st* in, const std::string& source)
{
    // No pass phrase prompt: an encrypted key is refused rather than asked for.
    EVP_PKEY* loaded = PEM_read_bio_PrivateKey(in, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    if (loaded == nullptr)
        throw std::runtime_error("the signing key " + source + " is not a PEM private key without pass phrase (" +
                                 OpenSslError() + ")");
    ReleaseSigningKey key(loaded);
    if (EVP_PKEY_id(loaded) != EVP_PKEY_ED25519)
        throw std::runtime_error("the signing key " + source + " is not an Ed25519 key");
    return key;
}

ReleaseSigningKey ReleaseSigningKey::Generate()
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1)
        throw std::runtime_error("cannot make an Ed25519 key: " + OpenSslError());
    return ReleaseSigningKey(made);
}

std::string ReleaseSigningKey::PrivatePem() const
{
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
    if (!pem || PEM_write_bio_PKCS8PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write the key: " + OpenSslError());
    char* data = nullptr;
    const long size = BIO_get_mem_data(pem.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string ReleaseSigningKey::PublicKey() const
{
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &size) != 1 || size != sizeof raw)
        throw std::runtime_error("cannot read the public key: " + OpenSslError());
    return UpdateManager::StrictBase64::Encode(std::string(reinterpret_cast<const char*>(raw), size));
}

std::string ReleaseSigningKey::Sign(const std::string& message) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    // Ed25519 hashes the message itself: no digest is named.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        throw std::runtime_error("cannot sign: " + OpenSslError());
    return UpdateManager::StrictBase64::Encode(std::string(reinterpret_cast<const char*>(signature), size));
}
} // namespace Korvane::Releases
